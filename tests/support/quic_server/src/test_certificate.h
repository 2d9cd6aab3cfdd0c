#pragma once

#include <vector>

#include <gnutls/gnutls.h>

#include <support/quic_test_server.h>

namespace nerim::test {

// Server credentials for one TestCertificate kind, with the leaf's DER bytes.
class TestCredentials {
public:
    explicit TestCredentials(TestCertificate kind);
    ~TestCredentials();
    TestCredentials(const TestCredentials&) = delete;
    TestCredentials& operator=(const TestCredentials&) = delete;

    gnutls_certificate_credentials_t get() const { return credentials_; }
    const std::vector<std::uint8_t>& der() const { return der_; }

private:
    gnutls_certificate_credentials_t credentials_ = nullptr;
    std::vector<std::uint8_t> der_;
};

} // namespace nerim::test
