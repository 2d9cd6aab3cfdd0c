/*
 * Agrees on one protocol version and a set of capability versions between client and server. The
 * client builds a hello from its support table, the server answers it through negotiate, and the
 * client checks the answer against the hello it sent. Both sides read the hello with the same
 * helpers, so they derive the same ranges from it. Malformed input throws a negotiation error,
 * while a capability the two sides merely don't share is left out.
 */
#include <algorithm>

#include <protocol/protocol_capability.h>
#include <protocol/protocol_negotiation.h>
#include <protocol/protocol_version.h>

namespace nerim::NerimProtocolNegotiator {

namespace {

namespace cap = NerimProtocolCapability;
using Selection = NerimNegotiatedProtocol::CapabilityVersions;

[[noreturn]] void fail(const char* message) {
    throw NerimProtocolNegotiationError::invalid(message);
}

bool present(const Selection& selection, std::string_view name) {
    return selection.find(name) != selection.end();
}

// A selection at version 1 counts the same as none for the capabilities that build on this one.
bool semanticStateV2(const Selection& selection) {
    auto found = selection.find(cap::semanticState);
    return found != selection.end() && found->second >= 2;
}

} // namespace

// The hello carries both the single legacy version and the full range. Since acceptServerHello
// later passes this same hello through clientVersionRange, the legacy hint must lie inside the
// support range or the client would refuse its own hello.
v1::ClientHello makeClientHello(std::string_view username, const NerimProtocolSupport& support) {
    v1::ClientHello hello;
    hello.set_protocol_version(NerimProtocolVersion::legacyHint);
    hello.set_username(std::string(username));
    hello.set_minimum_protocol_version(support.minimumVersion);
    hello.set_maximum_protocol_version(support.maximumVersion);
    for (const NerimCapabilityRange& range : support.capabilities) {
        v1::CapabilityOffer* offer = hello.add_capabilities();
        offer->set_name(range.name);
        offer->set_minimum_version(range.minimumVersion);
        offer->set_maximum_version(range.maximumVersion);
    }
    return hello;
}

// Reads either form of hello. Minimum 1, maximum 2 and hint 1 give {1, 2}; a hello with both
// bounds zero and hint 1 gives {1, 1}. A nonzero minimum is what marks the ranged form.
VersionRange clientVersionRange(const v1::ClientHello& hello) {
    const std::uint32_t min = hello.minimum_protocol_version();
    const std::uint32_t max = hello.maximum_protocol_version();
    const std::uint32_t hint = hello.protocol_version();
    if (min != 0) {
        // A maximum left at zero also lands here, since the minimum is at least 1.
        if (max < min) {
            fail("client protocol version range is invalid");
        }
        if (hint < min || hint > max) {
            fail("legacy protocol hint is outside client range");
        }
        return {min, max};
    }
    // A maximum without a minimum is half a range, so it is refused and not treated as the legacy
    // form.
    if (max != 0) {
        fail("client protocol version range is invalid");
    }
    if (hint == 0) {
        fail("legacy client protocol version is zero");
    }
    return {hint, hint};
}

OfferedRanges clientOffers(const google::protobuf::RepeatedPtrField<v1::CapabilityOffer>& offers) {
    if (static_cast<std::size_t>(offers.size()) > maximumCapabilities) {
        fail("client offered too many capabilities");
    }
    OfferedRanges ranges;
    for (const v1::CapabilityOffer& offer : offers) {
        if (!cap::isValidName(offer.name())) {
            fail("invalid protocol capability name");
        }
        // With the minimum at least 1 and no greater than the maximum, neither bound of an
        // accepted range can be zero.
        if (offer.minimum_version() == 0 || offer.minimum_version() > offer.maximum_version()) {
            fail("client capability range is invalid");
        }
        // emplace leaves an existing entry alone and reports false, so a repeated name is an error
        // and doesn't replace the earlier range.
        if (!ranges
                 .emplace(offer.name(),
                          VersionRange{offer.minimum_version(), offer.maximum_version()})
                 .second) {
            fail("client capability is duplicated");
        }
    }
    return ranges;
}

// Throws on the first broken dependency. The dropUnless calls in negotiate apply the same rules by
// removing entries, so a rule changed in one place must change in the other, or a client would
// refuse what negotiate produced.
void checkCapabilityDependencies(const Selection& selection) {
    if (present(selection, cap::forwardTcp) && !present(selection, cap::transportStreamChannels)) {
        fail("forward.tcp requires transport.stream_channels v1");
    }
    if (present(selection, cap::clipboardWrite) && !semanticStateV2(selection)) {
        fail("terminal.clipboard_write requires terminal.semantic_state v2");
    }
    if (present(selection, cap::historyPaging) && !semanticStateV2(selection)) {
        fail("terminal.history_paging requires terminal.semantic_state v2");
    }
    if (present(selection, cap::stateAck) && !semanticStateV2(selection)) {
        fail("terminal.state_ack requires terminal.semantic_state v2");
    }
    // The check above has already tied state_ack to semantic_state v2; the condition repeats it so
    // that it matches the full rule in the message.
    if (present(selection, cap::semanticDiff) &&
        !(present(selection, cap::stateAck) && semanticStateV2(selection))) {
        fail("terminal.semantic_diff requires terminal.state_ack and terminal.semantic_state v2");
    }
    if (present(selection, cap::datagramState) &&
        !(present(selection, cap::stateAck) && present(selection, cap::sessionObjects) &&
          semanticStateV2(selection))) {
        fail("terminal.datagram_state requires terminal.state_ack, session.objects, and "
             "terminal.semantic_state v2");
    }
    if (present(selection, cap::inputLease) && !present(selection, cap::sessionObjects)) {
        fail("terminal.input_lease requires session.objects v1");
    }
    if (present(selection, cap::inputResume) && !present(selection, cap::inputLease)) {
        fail("terminal.input_resume requires terminal.input_lease v1");
    }
}

// Checks the server's choice against sentHello, which must be the very hello that was sent,
// because its ranges define what the server was allowed to pick.
NerimNegotiatedProtocol acceptServerHello(const v1::ServerHello& serverHello,
                                          const v1::ClientHello& sentHello) {
    const auto [minimum, maximum] = clientVersionRange(sentHello);
    if (serverHello.protocol_version() < minimum || serverHello.protocol_version() > maximum) {
        fail("server selected protocol version outside client range");
    }
    if (static_cast<std::size_t>(serverHello.capabilities_size()) > maximumCapabilities) {
        fail("server selected too many capabilities");
    }
    const OfferedRanges offered = clientOffers(sentHello.capabilities());
    Selection selected;
    for (const v1::CapabilitySelection& selection : serverHello.capabilities()) {
        if (!cap::isValidName(selection.name())) {
            fail("invalid protocol capability name");
        }
        if (selection.version() == 0) {
            fail("selected capability version is zero");
        }
        auto offer = offered.find(selection.name());
        if (offer == offered.end()) {
            throw NerimProtocolNegotiationError::invalid("server selected unoffered capability " +
                                                         selection.name());
        }
        // The pair holds minimum and maximum, both allowed: an offer of {2, 2} accepts version 2
        // and refuses 1 and 3.
        if (selection.version() < offer->second.first ||
            selection.version() > offer->second.second) {
            fail("server selected unsupported capability version");
        }
        if (!selected.emplace(selection.name(), selection.version()).second) {
            fail("server selected duplicate capability");
        }
    }
    // Dependencies are checked once the whole list is read, since the server may name a capability
    // before the one it depends on.
    checkCapabilityDependencies(selected);
    return {serverHello.protocol_version(), std::move(selected)};
}

// Applies to the local support table the same limits that clientOffers puts on a peer, so a bad
// table fails here and not as a confusing negotiation result.
void validateSupport(const NerimProtocolSupport& support) {
    if (support.minimumVersion == 0 || support.minimumVersion > support.maximumVersion) {
        fail("server protocol support range is invalid");
    }
    if (support.capabilities.size() > maximumCapabilities) {
        fail("server supports too many capabilities");
    }
    Selection seen;
    for (const NerimCapabilityRange& range : support.capabilities) {
        if (!cap::isValidName(range.name)) {
            fail("invalid protocol capability name");
        }
        if (range.minimumVersion == 0 || range.minimumVersion > range.maximumVersion) {
            fail("server capability range is invalid");
        }
        // Only the keys matter in this map; the 0 is a filler and never leaves the function.
        if (!seen.emplace(range.name, 0).second) {
            fail("server capability is duplicated");
        }
    }
}

// Picks the highest protocol version both sides share, then the highest shared version of each
// capability, then removes capabilities whose dependencies weren't selected.
NerimNegotiatedProtocol negotiate(const v1::ClientHello& clientHello,
                                  const NerimProtocolSupport& serverSupport) {
    validateSupport(serverSupport);
    const auto [clientMinimum, clientMaximum] = clientVersionRange(clientHello);
    // The overlap runs from the larger minimum to the smaller maximum. Client 1 to 2 with server 2
    // to 3 gives 2 to 2; client 1 to 1 gives low 2 and high 1, which means no overlap.
    const std::uint32_t low = std::max(clientMinimum, serverSupport.minimumVersion);
    const std::uint32_t high = std::min(clientMaximum, serverSupport.maximumVersion);
    if (low > high) {
        fail("client and server protocol ranges do not overlap");
    }
    const OfferedRanges offered = clientOffers(clientHello.capabilities());
    Selection selected;
    for (const NerimCapabilityRange& range : serverSupport.capabilities) {
        auto offer = offered.find(range.name);
        if (offer == offered.end()) {
            continue;
        }
        const std::uint32_t capabilityLow = std::max(offer->second.first, range.minimumVersion);
        const std::uint32_t capabilityHigh = std::min(offer->second.second, range.maximumVersion);
        // Ranges that don't meet leave the capability out without failing the negotiation, unlike
        // the protocol version above.
        if (capabilityLow <= capabilityHigh) {
            selected.emplace(range.name, capabilityHigh);
        }
    }
    // One pass in dependency order; the names others depend on are never dropped.
    auto dropUnless = [&selected](std::string_view name, bool keep) {
        if (!keep) {
            auto found = selected.find(name);
            if (found != selected.end()) {
                selected.erase(found);
            }
        }
    };
    // Each keep argument is evaluated at its own call, so it sees the removals made by the calls
    // before it.
    dropUnless(cap::clipboardWrite, semanticStateV2(selected));
    dropUnless(cap::historyPaging, semanticStateV2(selected));
    // This must come before semantic_diff and datagram_state, which both test whether state_ack is
    // still selected.
    dropUnless(cap::stateAck, semanticStateV2(selected));
    dropUnless(cap::semanticDiff, present(selected, cap::stateAck) && semanticStateV2(selected));
    dropUnless(cap::datagramState, present(selected, cap::stateAck) &&
                                       present(selected, cap::sessionObjects) &&
                                       semanticStateV2(selected));
    dropUnless(cap::inputLease, present(selected, cap::sessionObjects));
    // Tested after input_lease is settled. Without session.objects the lease goes first and resume
    // follows; in the reverse order resume would stay selected without its lease.
    dropUnless(cap::inputResume, present(selected, cap::inputLease));
    dropUnless(cap::forwardTcp, present(selected, cap::transportStreamChannels));
    return {high, std::move(selected)};
}

} // namespace nerim::NerimProtocolNegotiator
