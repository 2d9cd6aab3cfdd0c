/*
 * Tests how client and server agree on a protocol version and a set of capabilities. A ClientHello
 * is built from a support description. It is then either checked against a ServerHello by
 * acceptServerHello or answered on the server side by negotiate. The failure tables start from a
 * valid pair, apply one change and compare the exact error text, which also fixes which check
 * reports first. The remaining tests cover limits, dependencies between capabilities and the value
 * behaviour of the result types.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <protocol/protocol_capability.h>
#include <protocol/protocol_negotiation.h>
#include <protocol/protocol_version.h>
#include <support/case_names.h>

namespace nerim {
namespace {

namespace cap = NerimProtocolCapability;
using NerimProtocolNegotiator::acceptServerHello;
using NerimProtocolNegotiator::makeClientHello;

// Takes a string_view so that both the capability constants and plain literals fit; the name is
// copied into the message. Nothing is validated, because the failure cases need bad names and a
// version of zero.
v1::CapabilitySelection selection(std::string_view name, std::uint32_t version) {
    v1::CapabilitySelection s;
    s.set_name(std::string(name));
    s.set_version(version);
    return s;
}

v1::ServerHello serverHello(std::uint32_t version,
                            std::initializer_list<v1::CapabilitySelection> selections) {
    v1::ServerHello hello;
    hello.set_protocol_version(version);
    // Entries are added in the order given and duplicates are kept, so a test can build answers
    // that acceptServerHello has to refuse.
    for (const auto& s : selections) {
        *hello.add_capabilities() = s;
    }
    return hello;
}

std::string negotiationError(const std::function<void()>& operation) {
    // Turns the outcome into text. Each caught error must also be of the kind invalid. An
    // exception of another type is not caught here and fails the test, and an operation that
    // returns normally gives a text that matches no expected message.
    try {
        operation();
    } catch (const NerimProtocolNegotiationError& error) {
        EXPECT_EQ(error.kind(), NerimProtocolNegotiationError::Kind::invalid);
        return error.what();
    }
    return "(no error)";
}

NerimProtocolSupport supportWith(std::vector<NerimCapabilityRange> ranges) {
    // The protocol range is fixed at 1 to 2, so callers vary only the capabilities.
    return {1, 2, std::move(ranges)};
}

TEST(ClientHello, CarriesLegacyHintRangeAndOffersInOrder) {
    const v1::ClientHello hello = makeClientHello("ana", NerimProtocolSupport::clientDefault());
    // The older single version field is filled as well as the range. Its value 1 lies within 1 to
    // 2, which acceptServerHello demands of the hello it is given.
    EXPECT_EQ(hello.protocol_version(), 1u);
    EXPECT_EQ(hello.username(), "ana");
    EXPECT_EQ(hello.minimum_protocol_version(), 1u);
    EXPECT_EQ(hello.maximum_protocol_version(), 2u);
    // An assertion rather than an expectation, because the indexed reads below go up to entry 11.
    ASSERT_EQ(hello.capabilities_size(), 12);
    EXPECT_EQ(hello.capabilities(0).name(), cap::forwardTcp);
    EXPECT_EQ(hello.capabilities(2).name(), cap::semanticState);
    EXPECT_EQ(hello.capabilities(2).minimum_version(), 2u);
    EXPECT_EQ(hello.capabilities(11).name(), cap::transportStreamChannels);

    NerimProtocolSupport withDatagrams = NerimProtocolSupport::clientDefault();
    // Inserted at the front to show that offers keep the order of the support list: the new
    // capability must come out at index 0, not at a sorted position.
    withDatagrams.capabilities.insert(withDatagrams.capabilities.begin(),
                                      {std::string(cap::datagramState), 2, 3});
    const v1::ClientHello thirteen = makeClientHello("ana", withDatagrams);
    ASSERT_EQ(thirteen.capabilities_size(), 13);
    EXPECT_EQ(thirteen.capabilities(0).name(), cap::datagramState);
}

TEST(ClientHello, AuthenticationConstantsHaveTheirFixedLengths) {
    EXPECT_EQ(NerimProtocolVersion::authenticationContext.size(), 19u);
    EXPECT_EQ(NerimProtocolVersion::authenticationProofLabel.size(), 13u);
    EXPECT_EQ(NerimProtocolVersion::alpn, "nerim/1");
}

TEST(CapabilityName, AcceptsOnlyTheNameRule) {
    // 64 characters is the longest name allowed; the first bad name below has 65. The others fail
    // for being empty or for holding an uppercase letter, a hyphen, a non-ASCII letter or a space.
    EXPECT_TRUE(cap::isValidName(std::string(64, 'a')));
    EXPECT_TRUE(cap::isValidName("a.b_9"));
    for (const std::string& bad :
         {std::string(65, 'a'), std::string(), std::string("Upper"), std::string("with-hyphen"),
          std::string("caf\xC3\xA9"), std::string("a b")}) {
        EXPECT_FALSE(cap::isValidName(bad)) << bad;
    }
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// One row of the table. The change receives a valid answer and the hello it answers, and alters
// either or both; message is the complete error text expected afterwards.
struct AcceptCase {
    const char* name;
    std::function<void(v1::ServerHello&, v1::ClientHello&)> change;
    const char* message;
};

class AcceptServerHelloFailure : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptServerHelloFailure, ReportsTheFirstFailedCheck) {
    v1::ClientHello sent = makeClientHello("ana", NerimProtocolSupport::clientDefault());
    // Version 2 with no selections is a valid answer to the default hello, so the error comes from
    // what the row changes.
    v1::ServerHello answer = serverHello(2, {});
    GetParam().change(answer, sent);
    // The whole text is compared. When a change breaks several rules at once, the row therefore
    // also fixes which of them is reported.
    EXPECT_EQ(negotiationError([&] { (void)acceptServerHello(answer, sent); }), GetParam().message);
}

// Appends to the answer instead of replacing its selections. Versions are given as int so that the
// rows can use plain literals, and are converted here.
void selectAll(v1::ServerHello& answer, std::initializer_list<std::pair<std::string_view, int>> s) {
    for (const auto& [name, version] : s) {
        *answer.add_capabilities() = selection(name, static_cast<std::uint32_t>(version));
    }
}

// The rows cover the client's own range and hint, the version the server chose, the limits on both
// lists, each offer, each selection, and finally the dependencies between selected capabilities.
// Dependency rows choose names and versions the client did offer, since otherwise an earlier check
// would answer first. The last argument turns each row's name into the test name, so names must be
// unique and contain only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Texts, AcceptServerHelloFailure,
    ::testing::Values(
        AcceptCase{"RangeInverted",
                   [](auto&, auto& sent) {
                       sent.set_minimum_protocol_version(3);
                       sent.set_maximum_protocol_version(2);
                   },
                   "client protocol version range is invalid"},
        AcceptCase{"MinimumZeroMaximumTwo",
                   [](auto&, auto& sent) { sent.set_minimum_protocol_version(0); },
                   "client protocol version range is invalid"},
        AcceptCase{"HintOutsideRange", [](auto&, auto& sent) { sent.set_protocol_version(3); },
                   "legacy protocol hint is outside client range"},
        AcceptCase{"LegacyHintZero",
                   [](auto&, auto& sent) {
                       // With both ends of the range at zero the hello counts as a legacy one and
                       // the hint alone decides, so a zero hint is reported with its own text. A
                       // zero minimum with a maximum of 2, as in the row MinimumZeroMaximumTwo, is
                       // an invalid range instead.
                       sent.set_minimum_protocol_version(0);
                       sent.set_maximum_protocol_version(0);
                       sent.set_protocol_version(0);
                   },
                   "legacy client protocol version is zero"},
        AcceptCase{"VersionZero", [](auto& answer, auto&) { answer.set_protocol_version(0); },
                   "server selected protocol version outside client range"},
        AcceptCase{"VersionThree", [](auto& answer, auto&) { answer.set_protocol_version(3); },
                   "server selected protocol version outside client range"},
        AcceptCase{"VersionReportedBeforeCount",
                   [](auto& answer, auto&) {
                       // Breaks two rules on purpose, version 3 outside 1 to 2 and 65 selections;
                       // the version must be the one reported.
                       answer.set_protocol_version(3);
                       for (int i = 0; i < 65; ++i) {
                           *answer.add_capabilities() = selection("payload.zstd", 1);
                       }
                   },
                   "server selected protocol version outside client range"},
        AcceptCase{"SixtyFiveSelections",
                   [](auto& answer, auto&) {
                       // All 65 entries name the same capability, so they are duplicates too. The
                       // count has to be checked before the entries are looked at.
                       for (int i = 0; i < 65; ++i) {
                           *answer.add_capabilities() = selection("payload.zstd", 1);
                       }
                   },
                   "server selected too many capabilities"},
        AcceptCase{"SixtyFiveOffers",
                   [](auto&, auto& sent) {
                       sent.clear_capabilities();
                       for (int i = 0; i < 65; ++i) {
                           auto* offer = sent.add_capabilities();
                           // Distinct, valid names from c0 to c64 leave the number of offers as
                           // the only thing wrong.
                           offer->set_name("c" + std::to_string(i));
                           offer->set_minimum_version(1);
                           offer->set_maximum_version(1);
                       }
                   },
                   "client offered too many capabilities"},
        AcceptCase{"OfferNameInvalid",
                   [](auto&, auto& sent) { sent.mutable_capabilities(0)->set_name("Bad"); },
                   "invalid protocol capability name"},
        AcceptCase{"OfferRangeInverted",
                   [](auto&, auto& sent) {
                       // The inverted range 3 to 2 is put on the first offer, whose name stays
                       // valid, so the name check passes and the range check answers.
                       sent.mutable_capabilities(0)->set_minimum_version(3);
                       sent.mutable_capabilities(0)->set_maximum_version(2);
                   },
                   "client capability range is invalid"},
        AcceptCase{"OfferMinimumZero",
                   [](auto&, auto& sent) { sent.mutable_capabilities(0)->set_minimum_version(0); },
                   "client capability range is invalid"},
        AcceptCase{"OfferDuplicated",
                   [](auto&, auto& sent) { *sent.add_capabilities() = sent.capabilities(0); },
                   "client capability is duplicated"},
        AcceptCase{"SelectionNameInvalid",
                   [](auto& answer, auto&) {
                       selectAll(answer, {{"with-hyphen", 1}});
                   },
                   "invalid protocol capability name"},
        AcceptCase{"SelectionVersionZero",
                   [](auto& answer, auto&) {
                       selectAll(answer, {{cap::payloadZstd, 0}});
                   },
                   "selected capability version is zero"},
        AcceptCase{"SelectionNotOffered",
                   [](auto& answer, auto&) {
                       // The default hello does not offer this capability, and the error text
                       // names the one at fault.
                       selectAll(answer, {{"terminal.datagram_state", 2}});
                   },
                   "server selected unoffered capability terminal.datagram_state"},
        AcceptCase{"SemanticStateVersionOne",
                   [](auto& answer, auto&) {
                       // The client offers this capability from version 2 upwards, so version 1 is
                       // below its range although the name is known.
                       selectAll(answer, {{cap::semanticState, 1}});
                   },
                   "server selected unsupported capability version"},
        AcceptCase{"SelectedTwiceSameVersion",
                   [](auto& answer, auto&) {
                       // Repeating a selection is refused even when both entries agree on the
                       // version.
                       selectAll(answer, {{cap::payloadZstd, 1}, {cap::payloadZstd, 1}});
                   },
                   "server selected duplicate capability"},
        AcceptCase{"ForwardWithoutChannels",
                   [](auto& answer, auto&) {
                       // The selection itself is valid and was offered; it fails only because the
                       // capability it builds on was not selected with it.
                       selectAll(answer, {{cap::forwardTcp, 1}});
                   },
                   "forward.tcp requires transport.stream_channels v1"},
        AcceptCase{"ClipboardWithoutState",
                   [](auto& answer, auto&) {
                       selectAll(answer, {{cap::clipboardWrite, 1}});
                   },
                   "terminal.clipboard_write requires terminal.semantic_state v2"},
        AcceptCase{"HistoryWithoutState",
                   [](auto& answer, auto&) {
                       selectAll(answer, {{cap::historyPaging, 1}});
                   },
                   "terminal.history_paging requires terminal.semantic_state v2"},
        AcceptCase{"AckWithoutState",
                   [](auto& answer, auto&) {
                       selectAll(answer, {{cap::stateAck, 1}});
                   },
                   "terminal.state_ack requires terminal.semantic_state v2"},
        AcceptCase{"DiffWithoutAck",
                   [](auto& answer, auto&) {
                       // The state capability is present at version 2, so the missing
                       // acknowledgement is what fails. The text still lists both requirements.
                       selectAll(answer, {{cap::semanticState, 2}, {cap::semanticDiff, 1}});
                   },
                   "terminal.semantic_diff requires terminal.state_ack and "
                   "terminal.semantic_state v2"},
        AcceptCase{"DatagramWithoutSessionObjects",
                   [](auto& answer, auto& sent) {
                       // The default hello lacks this offer, so it is added first; otherwise the
                       // answer would fail as unoffered. Version 3 lies within the offered 2 to 3,
                       // and two of the three requirements are selected, which leaves
                       // session.objects as the only gap.
                       auto* offer = sent.add_capabilities();
                       offer->set_name(std::string(cap::datagramState));
                       offer->set_minimum_version(2);
                       offer->set_maximum_version(3);
                       selectAll(
                           answer,
                           {{cap::semanticState, 2}, {cap::stateAck, 1}, {cap::datagramState, 3}});
                   },
                   "terminal.datagram_state requires terminal.state_ack, session.objects, and "
                   "terminal.semantic_state v2"},
        AcceptCase{"LeaseWithoutSessionObjects",
                   [](auto& answer, auto&) {
                       selectAll(answer, {{cap::inputLease, 1}});
                   },
                   "terminal.input_lease requires session.objects v1"},
        AcceptCase{"ResumeWithoutLease",
                   [](auto& answer, auto&) {
                       // The lease and the session.objects it needs are both missing, but the text
                       // names only the direct requirement.
                       selectAll(answer, {{cap::inputResume, 2}});
                   },
                   "terminal.input_resume requires terminal.input_lease v1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the row ForwardWithoutChannels: with the second selection added, the same
// capability is accepted. The server also picks version 1 here, the lower end of the client's
// range.
TEST(AcceptServerHello, ForwardingWithStreamChannelsPasses) {
    const v1::ClientHello sent = makeClientHello("ana", NerimProtocolSupport::clientDefault());
    const auto outcome = acceptServerHello(
        serverHello(1, {selection(cap::forwardTcp, 1), selection(cap::transportStreamChannels, 1)}),
        sent);
    EXPECT_EQ(outcome.version, 1u);
    EXPECT_TRUE(outcome.supports(cap::forwardTcp, 1));
    // The client offered this capability, but only what the server selected counts as supported.
    EXPECT_FALSE(outcome.supports(cap::payloadZstd, 1));
}

// 64 entries are the most either list may hold; the rows with 65 fail. Names must differ, since
// duplicates are refused, and each selection has to match an offer, so both lists are filled from
// the same loop.
TEST(AcceptServerHello, SixtyFourSelectionsAndOffersAreAccepted) {
    NerimProtocolSupport many{1, 2, {}};
    v1::ServerHello answer = serverHello(2, {});
    for (int i = 0; i < 64; ++i) {
        many.capabilities.push_back({"c" + std::to_string(i), 1, 1});
        *answer.add_capabilities() = selection("c" + std::to_string(i), 1);
    }
    EXPECT_EQ(acceptServerHello(answer, makeClientHello("", many)).capabilities.size(), 64u);
}

TEST(NegotiatedProtocol, SupportsComparesSelectedVersions) {
    const NerimNegotiatedProtocol none{2, {}};
    // A capability that was not selected is unsupported even when version 0 is asked for, so a
    // missing entry does not behave like version 0.
    EXPECT_FALSE(none.supports(cap::sessionObjects, 0));
    const NerimNegotiatedProtocol datagrams{2, {{"terminal.datagram_state", 3}}};
    // The question is whether the selected version is at least the one asked for: 3 satisfies 2
    // and 0, but not 4.
    EXPECT_TRUE(datagrams.supports(cap::datagramState, 2));
    EXPECT_TRUE(datagrams.supports(cap::datagramState, 0));
    EXPECT_FALSE(datagrams.supports(cap::datagramState, 4));
    EXPECT_FALSE(datagrams.supports(cap::sessionObjects, 0));
}

TEST(NegotiatedProtocol, SelectionsAreSortedByName) {
    // Given out of order on purpose; the selections must come back sorted by name whatever the
    // order of insertion.
    const NerimNegotiatedProtocol outcome{
        2, {{"session.objects", 1}, {"forward.tcp", 1}, {"payload.zstd", 1}}};
    const auto selections = outcome.capabilitySelections();
    ASSERT_EQ(selections.size(), 3u);
    EXPECT_EQ(selections[0].name(), "forward.tcp");
    EXPECT_EQ(selections[1].name(), "payload.zstd");
    EXPECT_EQ(selections[2].name(), "session.objects");
    EXPECT_TRUE(NerimNegotiatedProtocol{}.capabilitySelections().empty());
}

// Only the old version field is set, so the minimum and maximum are both zero. The hint then
// stands for both ends, and 3 becomes the range 3 to 3.
TEST(ClientVersionRange, LegacyHelloUsesTheHint) {
    v1::ClientHello legacy;
    legacy.set_protocol_version(3);
    EXPECT_EQ(NerimProtocolNegotiator::clientVersionRange(legacy),
              (NerimProtocolNegotiator::VersionRange{3, 3}));
}

TEST(Negotiate, PicksTheHighestCommonVersionAndCapabilityVersion) {
    // The client speaks 1 to 2 and the server 1 to 3, so version 2 wins. For payload.zstd, 2 to 3
    // meets 1 to 2 at version 2. For forward.tcp, 3 to 3 and 1 to 2 share nothing, so it is left
    // out of the result without an error.
    const v1::ClientHello hello =
        makeClientHello("", supportWith({{"payload.zstd", 2, 3}, {"forward.tcp", 3, 3}}));
    const auto outcome = NerimProtocolNegotiator::negotiate(
        hello, {1, 3, {{"payload.zstd", 1, 2}, {"forward.tcp", 1, 2}}});
    EXPECT_EQ(outcome.version, 2u);
    EXPECT_EQ(outcome.capabilities,
              (NerimNegotiatedProtocol::CapabilityVersions{{"payload.zstd", 2}}));
}

TEST(Negotiate, CascadeDropsEveryCapabilityWhoseDependencyIsMissing) {
    const v1::ClientHello hello = makeClientHello("", NerimProtocolSupport::clientDefault());
    NerimProtocolSupport server = NerimProtocolSupport::clientDefault();
    // Removing these two takes away more than themselves: forward.tcp needs the stream channels,
    // and the input lease needs session.objects. Once the lease is gone, input resume has to go as
    // well, so one pass over direct dependencies in an unlucky order would not be enough.
    std::erase_if(server.capabilities, [](const NerimCapabilityRange& range) {
        return range.name == cap::sessionObjects || range.name == cap::transportStreamChannels;
    });
    for (auto& range : server.capabilities) {
        if (range.name == cap::semanticState) {
            // Here the capability stays in the server's list but only at version 1, while the
            // client starts at 2. Having no common version must count as missing, which drops the
            // clipboard, history and acknowledgement capabilities, and the diff that builds on
            // them.
            range = {std::string(cap::semanticState), 1, 1};
        }
    }
    const auto outcome = NerimProtocolNegotiator::negotiate(hello, server);
    EXPECT_EQ(outcome.capabilities,
              (NerimNegotiatedProtocol::CapabilityVersions{{"payload.zstd", 1},
                                                           {"terminal.legacy_ansi_snapshot", 1}}));
    // What negotiate leaves over must itself pass the dependency check, or a client would refuse
    // the server's answer.
    EXPECT_NO_THROW(NerimProtocolNegotiator::checkCapabilityDependencies(outcome.capabilities));
}

// Like AcceptCase, but the change works on the server's support description and the client's
// hello.
struct NegotiateCase {
    const char* name;
    std::function<void(NerimProtocolSupport&, v1::ClientHello&)> change;
    const char* message;
};

class NegotiateFailure : public ::testing::TestWithParam<NegotiateCase> {};

TEST_P(NegotiateFailure, ReportsTheFirstFailedCheck) {
    // Both sides start from the same defaults, which agree with each other, so each failure comes
    // from the row's change. The support description must be altered before negotiate runs, since
    // that is where it is validated.
    NerimProtocolSupport server = NerimProtocolSupport::clientDefault();
    v1::ClientHello hello = makeClientHello("", NerimProtocolSupport::clientDefault());
    GetParam().change(server, hello);
    EXPECT_EQ(negotiationError([&] { (void)NerimProtocolNegotiator::negotiate(hello, server); }),
              GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NegotiateFailure,
    ::testing::Values(
        NegotiateCase{"SupportMinimumZero", [](auto& s, auto&) { s.minimumVersion = 0; },
                      "server protocol support range is invalid"},
        NegotiateCase{"SupportInverted", [](auto& s, auto&) { s.minimumVersion = 3; },
                      "server protocol support range is invalid"},
        NegotiateCase{"SupportTooMany",
                      [](auto& s, auto&) {
                          // The default list has 12 entries, so 53 more make 65, one above the
                          // limit. The added names are distinct and valid, so no other check can
                          // explain the error.
                          for (int i = 0; i < 53; ++i) {
                              s.capabilities.push_back({"x" + std::to_string(i), 1, 1});
                          }
                      },
                      "server supports too many capabilities"},
        NegotiateCase{"SupportNameInvalid", [](auto& s, auto&) { s.capabilities[0].name = "X"; },
                      "invalid protocol capability name"},
        NegotiateCase{"SupportRangeInvalid",
                      [](auto& s, auto&) { s.capabilities[0].minimumVersion = 0; },
                      "server capability range is invalid"},
        NegotiateCase{"SupportDuplicated",
                      [](auto& s, auto&) { s.capabilities.push_back(s.capabilities[0]); },
                      "server capability is duplicated"},
        NegotiateCase{"RangesDoNotOverlap",
                      [](auto& s, auto&) {
                          // The server's range 3 to 4 is valid in itself but lies wholly above the
                          // client's 1 to 2.
                          s.minimumVersion = 3;
                          s.maximumVersion = 4;
                      },
                      "client and server protocol ranges do not overlap"},
        NegotiateCase{"ClientOfferBad",
                      [](auto&, auto& hello) { *hello.add_capabilities() = hello.capabilities(0); },
                      "client capability is duplicated"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtocolSupport, ComparesMemberByMemberWithCanonicalNames) {
    // The two names differ in bytes, a composed accent against a combining one, yet must compare
    // equal. isValidName would refuse both; comparing support values does not validate them.
    NerimProtocolSupport a{1, 2, {{"caf\xC3\xA9", 1, 1}}};
    NerimProtocolSupport b{1, 2, {{"cafe\xCC\x81", 1, 1}}};
    EXPECT_EQ(a, b);
    b.capabilities[0].maximumVersion = 2;
    EXPECT_NE(a, b);
    // Errors are values too: two built separately with the same kind and text are equal.
    EXPECT_EQ(NerimProtocolNegotiationError::invalid("x"),
              NerimProtocolNegotiationError::invalid("x"));
}

} // namespace
} // namespace nerim
