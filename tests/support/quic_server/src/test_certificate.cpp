/*
 * Builds throwaway TLS credentials for a test server with GnuTLS: a fresh P-256 key, a self-signed
 * certificate for it, and the DER and PEM forms that callers read back. One class keeps everything
 * in memory as a credentials object, generated for a TestCertificate kind or loaded from PEM text.
 * The other writes the PEM pair into a private folder that lasts as long as the object. Both use
 * the same helpers, which hand over raw GnuTLS handles that the constructors must free.
 */
#include "test_certificate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <unistd.h>

namespace nerim::test {

namespace {

// GnuTLS reports errors as negative codes, so zero and positive results pass.
void check(int rv, const char* what) {
    if (rv < 0) {
        throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
    }
}

gnutls_x509_privkey_t make_key() {
    gnutls_x509_privkey_t key = nullptr;
    check(gnutls_x509_privkey_init(&key), "key init");
    // ECDSA keys are chosen by curve, so the macro packs the curve into the argument that
    // otherwise holds a bit count. The caller owns the returned key.
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                       GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "key generate");
    return key;
}

gnutls_x509_crt_t make_certificate(gnutls_x509_privkey_t key, TestCertificate kind) {
    gnutls_x509_crt_t crt = nullptr;
    check(gnutls_x509_crt_init(&crt), "crt init");
    check(gnutls_x509_crt_set_version(crt, 3), "version");
    unsigned char serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
    // DER integers are signed: a set top bit would make the serial negative. A first byte of 0xF3
    // becomes 0x73.
    serial[0] &= 0x7F;
    check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial");
    std::time_t now = std::time(nullptr);
    // Starting an hour in the past tolerates a peer whose clock runs slightly behind; the end is
    // one day ahead.
    check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(crt, now + 86400), "expiration");
    const char* cn = "nerim-test-server";
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn, std::strlen(cn)),
          "dn");
    check(gnutls_x509_crt_set_issuer_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn,
                                               std::strlen(cn)),
          "issuer");
    check(gnutls_x509_crt_set_key(crt, key), "set key");
    if (kind == TestCertificate::oversized) {
        // An OCTET STRING of 70,000 bytes, as a non-critical private extension.
        std::vector<unsigned char> value(5 + 70'000, 0x41);
        // DER header: tag 0x04, then 0x83 for three length bytes, then 0x011170 = 65536 + 4352 +
        // 112 = 70,000. It overwrites the first five of the 70,005 bytes, so the length must
        // change together with the vector's size.
        const unsigned char header[5] = {0x04, 0x83, 0x01, 0x11, 0x70};
        std::copy(std::begin(header), std::end(header), value.begin());
        check(gnutls_x509_crt_set_extension_by_oid(crt, "1.3.6.1.4.1.55555.1", value.data(),
                                                   value.size(), 0),
              "extension");
    }
    // Signing comes last because the signature covers every field set above. The certificate is
    // passed as its own issuer, which makes it self-signed.
    check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "sign");
    return crt;
}

std::vector<std::uint8_t> export_certificate(gnutls_x509_crt_t crt, gnutls_x509_crt_fmt_t format) {
    gnutls_datum_t out{};
    check(gnutls_x509_crt_export2(crt, format, &out), "export");
    std::vector<std::uint8_t> bytes(out.data, out.data + out.size);
    // GnuTLS allocated this buffer, so its own deallocator releases it once the vector holds a
    // copy.
    gnutls_free(out.data);
    return bytes;
}

} // namespace

TestCredentials::TestCredentials(TestCertificate kind) {
    gnutls_x509_privkey_t key = make_key();
    gnutls_x509_crt_t crt = make_certificate(key, kind);
    {
        gnutls_datum_t der{};
        check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der), "export");
        der_.assign(der.data, der.data + der.size);
        gnutls_free(der.data);
    }

    gnutls_x509_privkey_t signing_key = key;
    // The certificate keeps the public half of the first key, while the server signs with an
    // unrelated second one.
    if (kind == TestCertificate::mismatched_key) {
        signing_key = make_key();
    }
    check(gnutls_certificate_allocate_credentials(&credentials_), "credentials");
    // Without this flag GnuTLS compares key and certificate and would refuse the mismatched pair
    // on the next call.
    gnutls_certificate_set_flags(credentials_, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
    check(gnutls_certificate_set_x509_key(credentials_, &crt, 1, signing_key), "set key pair");
    {
        const auto pem = export_certificate(crt, GNUTLS_X509_FMT_PEM);
        certificate_pem_.assign(pem.begin(), pem.end());
        gnutls_datum_t out{};
        // The exported key is the one the server signs with, so for mismatched_key the two PEM
        // texts do not belong together.
        check(gnutls_x509_privkey_export2(signing_key, GNUTLS_X509_FMT_PEM, &out), "key export");
        key_pem_.assign(reinterpret_cast<const char*>(out.data), out.size);
        gnutls_free(out.data);
    }
    // In the other kinds both names hold the same handle, which the last line frees; freeing it
    // here too would be a double free.
    if (signing_key != key) {
        gnutls_x509_privkey_deinit(signing_key);
    }
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
}

TestCredentials::TestCredentials(const std::string& certificate_pem, const std::string& key_pem)
    : certificate_pem_(certificate_pem), key_pem_(key_pem) {
    // The datums point into the member strings without copying. The casts are needed only because
    // gnutls_datum_t has a non-const pointer.
    gnutls_datum_t certificate{
        reinterpret_cast<unsigned char*>(const_cast<char*>(certificate_pem_.data())),
        static_cast<unsigned int>(certificate_pem_.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem_.data())),
                       static_cast<unsigned int>(key_pem_.size())};
    gnutls_x509_crt_t crt = nullptr;
    check(gnutls_x509_crt_init(&crt), "crt init");
    check(gnutls_x509_crt_import(crt, &certificate, GNUTLS_X509_FMT_PEM), "crt import");
    der_ = export_certificate(crt, GNUTLS_X509_FMT_DER);
    gnutls_x509_crt_deinit(crt);
    check(gnutls_certificate_allocate_credentials(&credentials_), "credentials");
    check(
        gnutls_certificate_set_x509_key_mem(credentials_, &certificate, &key, GNUTLS_X509_FMT_PEM),
        "load key pair");
}

TestCredentials::~TestCredentials() {
    gnutls_certificate_free_credentials(credentials_);
}

namespace {
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Mode 0600 is given at creation instead of by a later chmod, so the key file never has wider
    // permissions.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path);
    }
    [[maybe_unused]] auto written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
}
} // namespace

TestKeyFiles::TestKeyFiles() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset; otherwise the folder would land in the root directory.
    std::string base = runtime != nullptr && *runtime != 0 ? runtime : "/tmp";
    std::string pattern = base + "/nerim-quic-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) { // mkdtemp makes it 0700
        throw std::runtime_error("cannot make a private folder");
    }
    // Copied only now because mkdtemp replaces the six X characters in place.
    folder_ = pattern;
    key_path_ = folder_ + "/key.pem";
    certificate_path_ = folder_ + "/cert.pem";
    gnutls_x509_privkey_t key = make_key();
    gnutls_x509_crt_t crt = make_certificate(key, TestCertificate::self_signed);
    der_ = export_certificate(crt, GNUTLS_X509_FMT_DER);
    write_file(certificate_path_, export_certificate(crt, GNUTLS_X509_FMT_PEM));
    gnutls_datum_t pem{};
    check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &pem), "key export");
    write_file(key_path_, std::vector<std::uint8_t>(pem.data, pem.data + pem.size));
    gnutls_free(pem.data);
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
}

// rmdir removes only an empty folder, so both files must go first.
TestKeyFiles::~TestKeyFiles() {
    ::unlink(key_path_.c_str());
    ::unlink(certificate_path_.c_str());
    ::rmdir(folder_.c_str());
}

} // namespace nerim::test
