/*
 * Sets up the GnuTLS side of a QUIC client in two stages. build_client_tls creates the shared
 * credentials with the ALPN bytes and tries the priority string once, so an unusable string is
 * reported before a session exists. make_client_session then configures a session from that shared
 * object and gives it to the caller only after the last step has succeeded. Failures come back as
 * text in the variant.
 */
#include "client_tls.h"

#include <memory>

#include <arpa/inet.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace nerim::quic::engine {

namespace {

// TLS 1.3 only, with the suites, groups and signature schemes the client offers.
constexpr const char* tls_priority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:-SIGN-ALL:"
    "+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-EDDSA-ED25519:"
    "+SIGN-RSA-PSS-RSAE-SHA512:+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA256:"
    "+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:+SIGN-RSA-SHA256:%DISABLE_TLS13_COMPAT_MODE";

// inet_pton returns 1 only when the whole text parses. One in6_addr is large enough for the result
// of either family, and the parsed value itself is not used.
bool is_address_literal(const std::string& name) {
    in6_addr storage{};
    return inet_pton(AF_INET, name.c_str(), &storage) == 1 ||
           inet_pton(AF_INET6, name.c_str(), &storage) == 1;
}

// Frees a half-configured session on each early return of make_client_session.
struct SessionDeleter {
    void operator()(gnutls_session_int* session) const { gnutls_deinit(session); }
};
using SessionHold = std::unique_ptr<gnutls_session_int, SessionDeleter>;

} // namespace

ClientTls::ClientTls(std::vector<std::uint8_t> protocol) : alpn_(std::move(protocol)) {
    // A constructor has no return value, so a null handle marks the failure; build_client_tls
    // tests for it before handing the object out.
    if (gnutls_certificate_allocate_credentials(&credentials_) != GNUTLS_E_SUCCESS) {
        credentials_ = nullptr;
    }
}

ClientTls::~ClientTls() {
    if (credentials_ != nullptr) {
        gnutls_certificate_free_credentials(credentials_);
    }
}

std::variant<std::shared_ptr<const ClientTls>, ClientTlsFailure>
build_client_tls(std::vector<std::uint8_t> alpn) {
    auto tls = std::make_shared<const ClientTls>(std::move(alpn));
    if (tls->credentials() == nullptr) {
        return ClientTlsFailure{gnutls_strerror(GNUTLS_E_MEMORY_ERROR)};
    }
    gnutls_priority_t priority = nullptr;
    const char* error_position = nullptr;
    // A priority string the TLS library cannot use fails every connect alike.
    int rv = gnutls_priority_init(&priority, tls_priority, &error_position);
    if (rv != GNUTLS_E_SUCCESS) {
        return ClientTlsFailure{gnutls_strerror(rv)};
    }
    // The parsed form was only a trial. Each session parses the same string again for itself.
    gnutls_priority_deinit(priority);
    return tls;
}

std::variant<gnutls_session_t, std::string>
make_client_session(const ClientTls& tls, const std::string& server_name,
                    ngtcp2_crypto_conn_ref* ref, gnutls_certificate_verify_function* verify) {
    gnutls_session_t created = nullptr;
    // QUIC does not carry the TLS EndOfEarlyData message, hence the second flag.
    int rv = gnutls_init(&created, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rv != GNUTLS_E_SUCCESS) {
        return std::string(gnutls_strerror(rv));
    }
    SessionHold session(created);
    if ((rv = gnutls_priority_set_direct(created, tls_priority, nullptr)) != GNUTLS_E_SUCCESS) {
        return std::string(gnutls_strerror(rv));
    }
    if (ngtcp2_crypto_gnutls_configure_client_session(created) != 0) {
        return std::string("could not configure the TLS session for QUIC");
    }
    // ngtcp2's crypto helpers and the verify function read this pointer back during the handshake,
    // so `ref` must outlive the session.
    gnutls_session_set_ptr(created, ref);
    if ((rv = gnutls_credentials_set(created, GNUTLS_CRD_CERTIFICATE, tls.credentials())) !=
        GNUTLS_E_SUCCESS) {
        return std::string(gnutls_strerror(rv));
    }
    gnutls_session_set_verify_function(created, verify);
    // One protocol name as raw bytes, without a length prefix. The cast only satisfies the field's
    // non-const type.
    gnutls_datum_t protocol{const_cast<unsigned char*>(tls.alpn().data()),
                            static_cast<unsigned int>(tls.alpn().size())};
    if ((rv = gnutls_alpn_set_protocols(created, &protocol, 1, 0)) != GNUTLS_E_SUCCESS) {
        return std::string(gnutls_strerror(rv));
    }
    // No SNI for an address literal.
    if (!is_address_literal(server_name)) {
        rv = gnutls_server_name_set(created, GNUTLS_NAME_DNS, server_name.data(),
                                    server_name.size());
        if (rv != GNUTLS_E_SUCCESS) {
            return std::string(gnutls_strerror(rv));
        }
    }
    // From here the caller must call gnutls_deinit; the guard no longer does.
    return session.release();
}

} // namespace nerim::quic::engine
