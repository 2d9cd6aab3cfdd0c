#include <cstdint>
#include <stdexcept>

#include <openssl/rand.h>

#include <protocol/nerim_protocol_error.h>
#include <protocol/request_envelope.h>

namespace nerim::NerimRequestEnvelope {

std::string makeRequestID() {
    // OpenSSL's generator is seeded once per process; a std::random_device per request cost a
    // device open or a system call on every request.
    std::uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes for a request id");
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id.push_back('-');
        }
        id.push_back(digits[bytes[i] >> 4]);
        id.push_back(digits[bytes[i] & 0x0F]);
    }
    return id;
}

void checkSendable(const v1::Request& request) {
    if (request.command_case() == v1::Request::COMMAND_NOT_SET) {
        throw NerimProtocolError::unexpectedMessage("request has no command");
    }
}

} // namespace nerim::NerimRequestEnvelope
