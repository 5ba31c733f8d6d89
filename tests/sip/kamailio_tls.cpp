/*
 * Creates TLS material with openssl and runs a minimal Kamailio that speaks SIP only over TLS.
 * `TestCertificates` runs openssl in its temporary folder: `makeAuthority` writes the files that
 * `openssl ca` needs plus a self-signed CA, and `makeServer` makes a key and request and has them
 * signed by that CA or by the key itself. The CA must exist before a CA-signed server certificate
 * is made. `TlsKamailio::startTls` writes tls.cfg and a full inline kamailio.cfg, starts Kamailio
 * directly as a child and reports ready once the TLS port is bound.
 */
#include "kamailio_tls.h"

#include <fstream>

#include <sys/socket.h>
#include <unistd.h>

namespace rvx::test::sip {

namespace fs = std::filesystem;

// Fails without starting anything when openssl is not found. Otherwise it waits up to 60 seconds
// for openssl to finish. `lastLog` is set only when openssl ran and did not exit with 0.
bool TestCertificates::run(const std::vector<std::string>& args) {
    PeerProcess p;
    std::vector<std::string> argv{findProgram("openssl")};
    argv.insert(argv.end(), args.begin(), args.end());
    if (argv.front().empty() || !p.start(argv, dir.path())) return false;
    const auto status = p.wait(std::chrono::seconds(60));
    if (status == 0) return true;
    lastLog = p.logTail();
    return false;
}

bool TestCertificates::makeAuthority() {
    const auto d = dir.path().string();
    // The empty index and the serial file (first serial 1000) are the database that `openssl ca`
    // requires. The any_name policy demands only a common name, and unique_subject = no allows
    // reissuing a name.
    std::ofstream(dir.path() / "index.txt");
    std::ofstream(dir.path() / "serial") << "1000\n";
    std::ofstream(dir.path() / "ca.cnf") << "[ca]\ndefault_ca = test_ca\n"
                                         << "[test_ca]\ndatabase = " << d << "/index.txt\nnew_certs_dir = " << d
                                         << "\nserial = " << d << "/serial\ndefault_md = sha256\n"
                                         << "policy = any_name\nunique_subject = no\n"
                                         << "[any_name]\ncommonName = supplied\n";
    // The CA key is written unencrypted (-nodes), and the certificate is valid for two days.
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.crt",
                "-subj", "/CN=Rovanix test CA", "-days", "2"});
}

// The CA path uses the given start and end dates, which lets a test make a certificate that is
// expired or not yet valid. The self-signed path ignores both dates and is valid for two days.
bool TestCertificates::makeServer(const std::string& name, const std::string& san, const std::string& notBefore,
                                  const std::string& notAfter, bool selfSigned) {
    const auto d = dir.path().string();
    const std::string key = d + "/" + name + ".key", csr = d + "/" + name + ".csr", crt = d + "/" + name + ".crt";
    const std::string ext = d + "/" + name + ".ext";
    std::ofstream(ext) << "subjectAltName = " << san << "\nbasicConstraints = CA:FALSE\n";
    if (!run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + name}))
        return false;
    if (selfSigned)
        return run({"x509", "-req", "-in", csr, "-signkey", key, "-out", crt, "-days", "2", "-extfile", ext});
    // -notext keeps the human-readable dump out of the .crt file.
    return run({"ca", "-batch", "-config", d + "/ca.cnf", "-cert", d + "/ca.crt", "-keyfile", d + "/ca.key", "-in",
                csr, "-out", crt, "-startdate", notBefore, "-enddate", notAfter, "-extfile", ext, "-notext"});
}

// Checks both module folders directly for tls.so.
bool TlsKamailio::hasTls() {
    return ::access("/usr/lib/x86_64-linux-gnu/kamailio/modules/tls.so", R_OK) == 0 ||
           ::access("/usr/lib/kamailio/modules/tls.so", R_OK) == 0;
}

namespace {
// This path has no trailing slash because it is written as `mpath`.
std::string modulePath() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/kamailio/modules", "/usr/lib/kamailio/modules"})
        if (::access(p, R_OK) == 0) return p;
    return "/usr/lib/x86_64-linux-gnu/kamailio/modules";
}

}  // namespace

bool TlsKamailio::startTls(const fs::path& certificate, const fs::path& key, const std::string& password) {
    port = freePort();
    const auto d = dir.path();
    std::ofstream(d / "tls.cfg") << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                 << "require_certificate = no\nprivate_key = " << key.string()
                                 << "\ncertificate = " << certificate.string() << "\n"
                                 << "[client:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                 << "require_certificate = no\n";
    std::ofstream cfg(d / "kamailio.cfg");
    cfg << "#!KAMAILIO\n"
        << "debug=2\nlog_stderror=yes\nmemdbg=5\nmemlog=5\nchildren=1\ntcp_children=1\n"
        << "auto_aliases=no\nenable_tls=yes\ndisable_tcp=no\nlisten=tls:127.0.0.1:" << port << "\n"
        << "alias=\"127.0.0.1:" << port << "\"\n"
        << "mpath=\"" << modulePath() << "\"\n";
    for (const char* m : {"tm", "sl", "rr", "pv", "maxfwd", "textops", "siputils", "xlog", "sanity", "usrloc",
                          "registrar", "auth", "tls"})
        cfg << "loadmodule \"" << m << ".so\"\n";
    // With db_mode 0, registrations live only in memory. REGISTER is challenged with the To domain
    // as realm and the single given password.
    cfg << "modparam(\"tls\", \"config\", \"" << (d / "tls.cfg").string() << "\")\n"
        << "modparam(\"usrloc\", \"db_mode\", 0)\n"
        << "request_route {\n"
        << "  if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
        << "  if (is_method(\"OPTIONS\") && uri == myself) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
        << "  if (has_totag()) {\n"
        << "    if (loose_route()) { t_relay(); exit; }\n"
        << "    if (is_method(\"ACK\")) { if (t_check_trans()) t_relay(); exit; }\n"
        << "    sl_send_reply(\"404\", \"Not here\"); exit;\n"
        << "  }\n"
        << "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
        << "  if (is_method(\"REGISTER\")) {\n"
        << "    if (!pv_www_authenticate(\"$td\", \"" << password << "\", \"0\")) { www_challenge(\"$td\", \"0\"); exit; }\n"
        << "    save(\"location\"); exit;\n"
        << "  }\n"
        << "  record_route();\n"
        << "  if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
        << "  t_relay();\n"
        << "}\n";
    cfg.close();
    // Runs without timeout(1), so only the destructor's `process.stop` bounds the server's life.
    if (!process.start({Kamailio::program(), "-f", (d / "kamailio.cfg").string(), "-DD", "-E", "-w", d.string(), "-Y",
                        d.string(), "-m", "32", "-M", "4"},
                       d))
        return false;
    // Ready when it holds its TLS port: connections queue from then on.
    return waitUntilBound(process, port, SOCK_STREAM);
}

}  // namespace rvx::test::sip
