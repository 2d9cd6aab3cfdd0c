#pragma once

#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include <support/quic_test_server.h>

namespace nerim::test {

// Server credentials for one TestCertificate kind, with the leaf's DER bytes.
class TestCredentials {
public:
    explicit TestCredentials(TestCertificate kind);
    // Loads a persisted certificate and its key (PEM).
    TestCredentials(const std::string& certificate_pem, const std::string& key_pem);
    ~TestCredentials();
    TestCredentials(const TestCredentials&) = delete;
    TestCredentials& operator=(const TestCredentials&) = delete;

    gnutls_certificate_credentials_t get() const { return credentials_; }
    const std::vector<std::uint8_t>& der() const { return der_; }
    const std::string& certificate_pem() const { return certificate_pem_; }
    const std::string& key_pem() const { return key_pem_; }

private:
    gnutls_certificate_credentials_t credentials_ = nullptr;
    std::vector<std::uint8_t> der_;
    std::string certificate_pem_;
    std::string key_pem_;
};

} // namespace nerim::test
