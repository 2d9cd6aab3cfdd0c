/*
 * Builds SSH errors from a kind and an optional endpoint, with a description made of the kind's
 * text key and the endpoint directly behind it.
 */
#include <core/ssh/nerim_ssh_error.h>
#include <core/ssh/ssh_texts.h>

namespace nerim {
namespace {

std::string_view textOf(NerimSSHError::Kind kind) {
    using Kind = NerimSSHError::Kind;
    switch (kind) {
    case Kind::hostKeyChanged:
        return ssh_texts::hostKeyChanged.key;
    case Kind::unsupportedKey:
        return ssh_texts::unsupportedKey.key;
    case Kind::invalidChannel:
        return ssh_texts::invalidChannel.key;
    case Kind::authenticationClosed:
        return ssh_texts::authenticationClosed.key;
    case Kind::connectionClosed:
        return ssh_texts::connectionClosed.key;
    case Kind::timedOut:
        return ssh_texts::timedOut.key;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about an unhandled kind.
    return ssh_texts::connectionClosed.key;
}

} // namespace

NerimSSHError::NerimSSHError(Kind kind) : NerimSSHError(kind, {}) {}

// The parameter is moved from, so the description reads the member; endpoint_ must be declared
// before description_.
NerimSSHError::NerimSSHError(Kind kind, std::string endpoint)
    : kind_(kind), endpoint_(std::move(endpoint)),
      description_(std::string(textOf(kind)) + endpoint_) {}

NerimSSHError NerimSSHError::hostKeyChanged(std::string endpoint) {
    return NerimSSHError(Kind::hostKeyChanged, std::move(endpoint));
}

} // namespace nerim
