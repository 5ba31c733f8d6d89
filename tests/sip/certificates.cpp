/*
 * Builds test TLS material by running the openssl command-line tool inside the object's directory.
 * makeAuthority writes a minimal CA configuration with its index and serial files, then a
 * self-signed CA key and certificate. makeServer creates a key and signing request for a name,
 * then either self-signs it or has that CA sign it within the given dates. A CA-signed makeServer
 * reads ca.cnf, ca.crt and ca.key, so makeAuthority must succeed first. Every step goes through
 * run, which keeps the log tail of a failed command in lastLog.
 */
#include "certificates.h"

#include <fstream>


namespace rvx::test::sip {

namespace fs = std::filesystem;

bool TestCertificates::run(const std::vector<std::string>& args) {
    PeerProcess p;
    std::vector<std::string> argv{findProgram("openssl")};
    argv.insert(argv.end(), args.begin(), args.end());
    // An empty path means openssl was not found, and nothing is started.
    if (argv.front().empty() || !p.start(argv, dir.path())) return false;
    const auto status = p.wait(std::chrono::seconds(60));
    if (status == 0) return true;
    // Only a non-zero status records the log tail; a successful run leaves lastLog as it was.
    lastLog = p.logTail();
    return false;
}

bool TestCertificates::makeAuthority() {
    const auto d = dir.path().string();
    std::ofstream(dir.path() / "index.txt");
    // openssl reads the serial file as hexadecimal; the index file starts empty.
    std::ofstream(dir.path() / "serial") << "1000\n";
    std::ofstream(dir.path() / "ca.cnf") << "[ca]\ndefault_ca = test_ca\n"
                                         << "[test_ca]\ndatabase = " << d << "/index.txt\nnew_certs_dir = " << d
                                         << "\nserial = " << d << "/serial\ndefault_md = sha256\n"
                                         << "policy = any_name\nunique_subject = no\n"
                                         << "[any_name]\ncommonName = supplied\n";
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.crt",
                "-subj", "/CN=Rovanix test CA", "-days", "2"});
}

bool TestCertificates::makeServer(const std::string& name, const std::string& san, const std::string& notBefore,
                                  const std::string& notAfter, bool selfSigned) {
    const auto d = dir.path().string();
    const std::string key = d + "/" + name + ".key", csr = d + "/" + name + ".csr", crt = d + "/" + name + ".crt";
    const std::string ext = d + "/" + name + ".ext";
    // The same extension file gives the subject alternative name and a non-CA constraint in both
    // signing paths.
    std::ofstream(ext) << "subjectAltName = " << san << "\nbasicConstraints = CA:FALSE\n";
    if (!run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + name}))
        return false;
    // A self-signed certificate ignores notBefore and notAfter and is valid for two days from now.
    if (selfSigned)
        return run({"x509", "-req", "-in", csr, "-signkey", key, "-out", crt, "-days", "2", "-extfile", ext});
    // The explicit start and end dates let a caller build a certificate that is expired or not yet
    // valid. -notext leaves the readable dump out of the output file.
    return run({"ca", "-batch", "-config", d + "/ca.cnf", "-cert", d + "/ca.crt", "-keyfile", d + "/ca.key", "-in",
                csr, "-out", crt, "-startdate", notBefore, "-enddate", notAfter, "-extfile", ext, "-notext"});
}

}  // namespace rvx::test::sip
