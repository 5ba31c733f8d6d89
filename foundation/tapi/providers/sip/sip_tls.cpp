#include "foundation/tapi/providers/sip/sip_tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::tapi::sip {

namespace {

// A key protected by a passphrase is refused instead of asked for: the line starts
// without a terminal.
int noPassphrase(char*, int, int, void*) { return 0; }

// The file's bytes, read without following a FIFO or device into a wait and within the
// size limit; empty with `problem` set otherwise.
std::string readTlsFile(const std::string& path, std::string* problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *problem = std::string("the file cannot be read (") + std::strerror(errno) + ")";
        return {};
    }
    struct stat st{};
    std::string bytes;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *problem = "is not a regular file";
    } else if (st.st_size > kMaxTlsFileBytes) {
        *problem = "the file is larger than " + std::to_string(kMaxTlsFileBytes / 1024) + " KiB";
    } else {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        if (bytes.empty()) *problem = "the file is empty";
    }
    ::close(fd);
    return problem->empty() ? bytes : std::string();
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
Bio memoryBio(const std::string& bytes) { return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free); }

// The PEM certificates in `bytes`, in order; the caller frees them.
std::vector<X509*> certificatesIn(const std::string& bytes) {
    std::vector<X509*> out;
    if (bytes.empty()) return out;
    Bio bio = memoryBio(bytes);
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, &noPassphrase, nullptr)) out.push_back(cert);
    ERR_clear_error();
    return out;
}

bool holdsPrivateKey(const std::string& bytes) {
    Bio bio = memoryBio(bytes);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassphrase, nullptr);
    ERR_clear_error();
    EVP_PKEY_free(key);
    return key != nullptr;
}

// The line whose context an SSL object belongs to.
int lineIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}
LineTls* lineOf(const SSL* ssl) {
    return ssl ? static_cast<LineTls*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), lineIndex())) : nullptr;
}

}  // namespace

std::string tlsFileProblem(const std::string& path, TlsFile kind) {
    std::string problem;
    const std::string bytes = readTlsFile(path, &problem);
    if (!problem.empty()) return problem;
    switch (kind) {
    case TlsFile::Authorities:
    case TlsFile::Certificate: {
        const std::vector<X509*> certs = certificatesIn(bytes);
        for (X509* cert : certs) X509_free(cert);
        if (certs.empty()) return "the file holds no PEM certificate";
        break;
    }
    case TlsFile::PrivateKey:
        if (!holdsPrivateKey(bytes))
            return "the file holds no PEM private key that can be read without a passphrase";
        break;
    }
    return {};
}

std::string keyPairProblem(const std::string& certFile, const std::string& keyFile) {
    std::string problem;
    const std::string cert = readTlsFile(certFile, &problem);
    const std::string key = problem.empty() ? readTlsFile(keyFile, &problem) : std::string();
    if (!problem.empty()) return problem;
    Bio certBio = memoryBio(cert), keyBio = memoryBio(key);
    X509* x = PEM_read_bio_X509(certBio.get(), nullptr, &noPassphrase, nullptr);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, &noPassphrase, nullptr);
    const bool match = x && k && X509_check_private_key(x, k) == 1;
    X509_free(x);
    EVP_PKEY_free(k);
    ERR_clear_error();
    return match ? std::string() : "the key does not belong to the certificate of cert_file";
}

LineTls::~LineTls() {
    X509_free(ownCertificate_);
    EVP_PKEY_free(ownKey_);
}

bool LineTls::makeOwnCertificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert && X509_set_version(cert, 2) == 1 &&
              ASN1_INTEGER_set_int64(X509_get_serialNumber(cert), static_cast<std::int64_t>(std::time(nullptr))) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert), -3600) && X509_gmtime_adj(X509_getm_notAfter(cert), 825L * 86400) &&
              X509_set_pubkey(cert, key) == 1;
    if (ok) {
        X509_NAME* name = X509_get_subject_name(cert);
        ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("Rovanix SIP line"), -1, -1, 0) == 1 &&
             X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    ERR_clear_error();
    if (!ok) {
        X509_free(cert);
        EVP_PKEY_free(key);
        return false;
    }
    ownCertificate_ = cert;
    ownKey_ = key;
    return true;
}

int LineTls::chooseCertificate(SSL* ssl, void* arg) {
    auto* line = static_cast<LineTls*>(arg);
    if (!SSL_is_server(ssl)) return 1;  // cert_file's when set (or none: the client callback says so)
    // Whoever connects may bring requests, as over UDP: the requests are checked, not the
    // peer's certificate.
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    if (line->ownCertificate_ &&
        (SSL_use_certificate(ssl, line->ownCertificate_) != 1 || SSL_use_PrivateKey(ssl, line->ownKey_) != 1))
        return 0;
    return 1;
}

std::string TlsVerdicts::reason(const std::string& who) const {
    if (!refusal.empty()) return "the " + who + "'s certificate was refused: " + refusal;
    if (alert.empty()) return {};
    // A server may ask for a certificate and go on without one; it is the reason only
    // when the server then ended the connection.
    if (certificateWanted)
        return "the " + who + " asks for a client certificate and the line has none to give (set cert_file and key_file)";
    return "the " + who + " ended the TLS connection: " + alert;
    return {};
}

LineTls::Problem LineTls::configure(SSL_CTX* ctx, const SipLineConfig& config, const std::string& verifyHost,
                                    AlertSink alert) {
    alert_ = std::move(alert);
    SSL_CTX_set_ex_data(ctx, lineIndex(), this);
    SSL_CTX_set_default_passwd_cb(ctx, &noPassphrase);
    SSL_CTX_set_info_callback(ctx, [](const SSL* ssl, int where, int value) {
        LineTls* line = lineOf(ssl);
        // The verdicts are of the line's own connections to its servers.
        if (!line || SSL_is_server(ssl)) return;
        // Each handshake starts afresh: what an earlier connection said is over.
        if (where & SSL_CB_HANDSHAKE_START) {
            line->verdicts_ = TlsVerdicts();
        } else if ((where & SSL_CB_READ_ALERT) && (value >> 8) == SSL3_AL_FATAL) {
            line->verdicts_.alert = SSL_alert_desc_string_long(value);
            if (line->alert_) line->alert_();
        }
    });
    // Asked only when the line has no certificate of its own to give.
    SSL_CTX_set_client_cert_cb(ctx, [](SSL* ssl, X509**, EVP_PKEY**) {
        if (LineTls* line = lineOf(ssl)) line->verdicts_.certificateWanted = true;
        return 0;
    });
    // The files are read again here the way they were checked (a file swapped for a FIFO
    // since then must not stop the start).
    if (!config.certFile.empty()) {
        std::string problem;
        const std::vector<X509*> chain = certificatesIn(readTlsFile(config.certFile, &problem));
        bool used = !chain.empty() && SSL_CTX_use_certificate(ctx, chain.front()) == 1;
        for (std::size_t i = 1; i < chain.size(); ++i) used = used && SSL_CTX_add1_chain_cert(ctx, chain[i]) == 1;
        for (X509* cert : chain) X509_free(cert);
        if (!used) return {"cert_file", problem.empty() ? "the certificate cannot be used" : problem};
        const std::string keyBytes = readTlsFile(config.keyFile, &problem);
        Bio bio = memoryBio(keyBytes);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassphrase, nullptr);
        used = key && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
        EVP_PKEY_free(key);
        if (!used) return {"key_file", problem.empty() ? "the key cannot be used with the certificate of cert_file" : problem};
    } else if (!makeOwnCertificate()) {
        return {"local", "the line's own TLS certificate could not be made"};
    }
    SSL_CTX_set_cert_cb(ctx, &LineTls::chooseCertificate, this);
    if (!config.tlsVerify) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return {};
    }
    SSL_CTX_set_default_verify_paths(ctx);
    if (!config.caFile.empty()) {
        std::string problem;
        const std::vector<X509*> authorities = certificatesIn(readTlsFile(config.caFile, &problem));
        bool added = !authorities.empty();
        for (X509* cert : authorities) {
            added = added && X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert) == 1;
            X509_free(cert);
        }
        if (!added) return {"ca_file", problem.empty() ? "holds no certificate that can be read" : problem};
    }
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    in_addr numeric{};
    const int named = inet_pton(AF_INET, verifyHost.c_str(), &numeric) == 1
                          ? X509_VERIFY_PARAM_set1_ip_asc(param, verifyHost.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, verifyHost.c_str(), 0);
    if (named != 1) return {"proxy", "the host cannot be checked against a certificate"};
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int ok, X509_STORE_CTX* store) {
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        LineTls* line = lineOf(ssl);
        // The check stops at the first fault (it is not let through), so this is the one.
        if (!ok && line)
            line->verdicts_.refusal = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
        return ok;
    });
    ERR_clear_error();
    return {};
}

}  // namespace rvx::tapi::sip
