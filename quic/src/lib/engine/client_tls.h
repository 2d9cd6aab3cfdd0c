#pragma once

// The TLS 1.3 client set-up over GnuTLS: the credentials a connect's attempts share, and the
// session of one attempt, configured for QUIC. Thread: I/O loop.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "quic_link.h"

namespace nerim::quic::engine {

// No trust anchors (the leaf goes to the caller) and one ALPN.
class ClientTls {
public:
    explicit ClientTls(std::vector<std::uint8_t> protocol);
    ~ClientTls();
    ClientTls(const ClientTls&) = delete;
    ClientTls& operator=(const ClientTls&) = delete;

    gnutls_certificate_credentials_t credentials() const { return credentials_; }
    const std::vector<std::uint8_t>& alpn() const { return alpn_; }

private:
    gnutls_certificate_credentials_t credentials_ = nullptr;
    std::vector<std::uint8_t> alpn_;
};

// A client session for QUIC with the client's TLS 1.3 priorities, the credentials and ALPN of
// `tls`, SNI for a host name (none for an address literal) and `verify` as its certificate
// check; `ref` is the session's pointer for ngtcp2's crypto callbacks. The caller owns the
// session (gnutls_deinit). The failure text otherwise, with nothing left behind.
std::variant<gnutls_session_t, std::string>
make_client_session(const ClientTls& tls, const std::string& server_name,
                    ngtcp2_crypto_conn_ref* ref, gnutls_certificate_verify_function* verify);

} // namespace nerim::quic::engine
