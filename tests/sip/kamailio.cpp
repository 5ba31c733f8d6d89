/*
 * Builds a Kamailio configuration by filling the placeholders of a template file, writes it into
 * the server's own folder and runs Kamailio under timeout(1) as a foreground child. `start` must
 * come first: it records the port and the process, and `stop`, `freeze` and `kill` act on the pid
 * of timeout(1) that `process_` holds. `stop` signals that pid alone, while `freeze` and `kill`
 * signal its whole process group. Readiness is a bound stream port under TLS, or a 200 answer to
 * an OPTIONS probe over UDP. The destructor calls `stop`.
 */
#include "kamailio.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/socket.h>
#include <unistd.h>

namespace rvx::test::sip {

namespace fs = std::filesystem;

namespace {

// Returns the first readable of the two module folders, or the first one when neither is readable.
// The trailing slash matters because `hasTls` appends "tls.so" directly.
std::string modulePath() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/kamailio/modules/", "/usr/lib/kamailio/modules/"})
        if (::access(p, R_OK) == 0) return p;
    return "/usr/lib/x86_64-linux-gnu/kamailio/modules/";
}

// A compile-time template path wins; otherwise RVX_SOURCE_DIR is used, and the current directory
// when that variable is unset.
std::string templatePath() {
#ifdef RVX_KAMAILIO_TEMPLATE
    return RVX_KAMAILIO_TEMPLATE;
#else
    const char* src = std::getenv("RVX_SOURCE_DIR");
    return (fs::path(src ? src : ".") / "tests/sip/kamailio.cfg.in").string();
#endif
}

void replaceAll(std::string& text, const std::string& key, const std::string& value) {
    // `p` moves past the inserted value, so a value that contains the key is not expanded again.
    // For example, key "@P@" with value "x@P@" is replaced at 0, and the search goes on from 4.
    for (std::size_t p = 0; (p = text.find(key, p)) != std::string::npos; p += value.size()) text.replace(p, key.size(), value);
}

// The routing lines for the numbers: one test of the first digit each.
std::string routes(const Kamailio::Options& o) {
    // Refusals are written before relays, so a digit that appears in both maps is refused. A map
    // visits its digits in ascending order, and `refuseWith {'9',403}` yields `if ($rU =~ "^9") {
    // sl_send_reply("403", ...); exit; }`.
    std::ostringstream r;
    for (const auto& [digit, status] : o.refuseWith)
        r << "    if ($rU =~ \"^" << digit << "\") {\n        sl_send_reply(\"" << status
          << "\", \"Refused by the test server\");\n        exit;\n    }\n";
    // A relay asks for `t_on_reply("REWRITE")` only when `answerRewrite` is set, which matches the
    // block that @REWRITE@ fills in below.
    for (const auto& [digit, port] : o.relayTo)
        r << "    if ($rU =~ \"^" << digit << "\") {\n        $du = \"sip:127.0.0.1:" << port
          << (o.tlsCertificate.empty() ? "" : ";transport=tls") << "\";\n"
          << (o.answerRewrite.empty() ? "" : "        t_on_reply(\"REWRITE\");\n")
          << "        if (!t_relay()) sl_reply_error();\n        exit;\n    }\n";
    return r.str();
}

// A SIP password or user may not break the configuration's quoting.
bool plain(const std::string& s) { return !s.empty() && s.find_first_of("\"\\\n$") == std::string::npos; }

}  // namespace

// An empty result means not found; the test fixture skips on that.
std::string Kamailio::program() {
    if (auto p = findProgram("kamailio"); !p.empty()) return p;
    return ::access("/usr/sbin/kamailio", X_OK) == 0 ? "/usr/sbin/kamailio" : std::string();
}

// Looks in the same folder that @MODULES@ names in the configuration.
bool Kamailio::hasTls() { return ::access((modulePath() + "tls.so").c_str(), R_OK) == 0; }

bool Kamailio::start(const Options& o) {
    const std::string kamailio = program();
    const std::string timeout = findProgram("timeout");
    if (kamailio.empty() || timeout.empty()) {
        error_ = "kamailio (Debian package kamailio) or timeout is not installed";
        return false;
    }
    // The user and password are pasted into quoted strings of the configuration, and an empty one
    // is refused as well.
    if (!plain(o.user) || !plain(o.password)) {
        error_ = "the test user and password must not hold quotes, backslashes, '$' or line breaks";
        return false;
    }
    std::ifstream in(templatePath());
    std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or unreadable template reads as an empty string, which this check catches.
    if (cfg.empty()) {
        error_ = "cannot read " + templatePath();
        return false;
    }
    // A restarted server passes its old port so that lines configured for it still reach it.
    port_ = o.port ? o.port : freePort();
    replaceAll(cfg, "@PORT@", std::to_string(port_));
    replaceAll(cfg, "@CHILDREN@", std::to_string(o.children));
    replaceAll(cfg, "@MODULES@", modulePath());
    const bool tls = !o.tlsCertificate.empty();
    const fs::path tlsConfig = dir_.path() / "tls.cfg";
    replaceAll(cfg, "@TLS_CONFIG@", tlsConfig.string());
    // The server side presents the test certificate without asking clients for one. The client
    // side, used when relaying to peers, does not check theirs.
    if (tls)
        std::ofstream(tlsConfig) << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                 << "require_certificate = no\nprivate_key = " << o.tlsKey.string()
                                 << "\ncertificate = " << o.tlsCertificate.string() << "\n"
                                 << "[client:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                 << "require_certificate = no\n";
    replaceAll(cfg, "@USER@", o.user);
    replaceAll(cfg, "@PASSWORD@", o.password);
    replaceAll(cfg, "@ROUTES@", routes(o));
    // The substitution applies only to 2xx answers that carry an SDP body.
    replaceAll(cfg, "@REWRITE@", o.answerRewrite.empty() ? std::string()
                                 : "    if (status =~ \"^2\" && has_body(\"application/sdp\")) subst_body(\"" +
                                       o.answerRewrite + "\");\n");
    const fs::path file = dir_.path() / "kamailio.cfg";
    std::ofstream(file) << cfg;

    // timeout(1) bounds the server's life; -DD keeps it in the foreground as our child.
    std::vector<std::string> argv{timeout, "--kill-after=5", std::to_string(o.limit.count()), kamailio,
                                  "-f", file.string(), "-DD", "-E", "-m", "48", "-M", "8",
                                  "-Y", dir_.path().string(), "-P", (dir_.path() / "kamailio.pid").string()};
    // Defines WITH_TLS for the template's conditional sections.
    if (tls) argv.insert(argv.end(), {"-A", "WITH_TLS"});
    if (!process_.start(argv, dir_.path())) {
        error_ = "kamailio could not be started";
        return false;
    }
    // Under TLS, no OPTIONS probe is sent; holding the stream port counts as ready.
    if (tls) {
        // Connections queue from the moment it holds its port.
        if (waitUntilBound(process_, port_, SOCK_STREAM)) return true;
        error_ = "kamailio did not listen for TLS on port " + std::to_string(port_) + ":\n" + process_.logTail();
        stop();
        return false;
    }
    // Ready once it answers OPTIONS.
    ScriptedPeer probe;
    // Up to 50 probes. Each has its own branch and Call-ID, so the server sees a new transaction
    // every time.
    for (int attempt = 0; attempt < 50; ++attempt) {
        probe.send(port_,
                   "OPTIONS sip:127.0.0.1:" + std::to_string(port_) + " SIP/2.0\r\n"
                   "Via: SIP/2.0/UDP $IP:$PORT;branch=z9hG4bK-probe" + std::to_string(attempt) + "\r\n"
                   "Max-Forwards: 5\r\nFrom: <sip:probe@$IP>;tag=p\r\nTo: <sip:127.0.0.1>\r\n"
                   "Call-ID: probe-" + std::to_string(attempt) + "@$IP\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
        if (auto reply = probe.expect("SIP/2.0 200", 200)) return true;
    }
    // A server that never answered is stopped before returning, so no process is left behind.
    error_ = "kamailio did not answer on port " + std::to_string(port_) + ":\n" + process_.logTail();
    stop();
    return false;
}

// Returns false when nothing was started. Otherwise it waits up to 10 seconds and returns true
// only if that wait yields an exit status.
bool Kamailio::stop() {
    const int pid = process_.pid();
    if (pid <= 0) return false;
    // The signal goes to timeout(1), which hands it on to the server.
    ::kill(pid, SIGTERM);
    const auto code = process_.wait(std::chrono::seconds(10));
    return code.has_value();
}

// timeout(1) leads a process group of its own holding the server and its children.
void Kamailio::freeze(bool frozen) {
    // A negative pid signals the whole group, so Kamailio's children are paused too, not only
    // timeout(1).
    if (const int pid = process_.pid(); pid > 0) ::kill(-pid, frozen ? SIGSTOP : SIGCONT);
}

// Does nothing without a started process. `wait` reaps the killed group leader.
void Kamailio::kill() {
    const int pid = process_.pid();
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    process_.wait(std::chrono::seconds(10));
    // A killed server leaves its pid file, which would keep the next start from running.
    std::error_code ignored;
    fs::remove(dir_.path() / "kamailio.pid", ignored);
}

// Safe to reach without `start`, since `stop` returns early when there is no pid.
Kamailio::~Kamailio() { stop(); }

}  // namespace rvx::test::sip
