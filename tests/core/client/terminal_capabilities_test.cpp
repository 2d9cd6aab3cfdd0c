// The capability offer: the datagram range only on the library transport under the automatic
// policy, and the experiment switch refused with its two sentences.

#include <string>

#include <gtest/gtest.h>

#include <core/client/nerim_terminal_capabilities.h>
#include <protocol/nerim_protocol_error.h>
#include <support/case_names.h>

namespace nerim {
namespace {

using NerimTerminalCapabilities::clientCapabilities;

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// Checks what clientCapabilities returns or throws for a policy, a transport backend and the
// experiment switch. Two parameterized suites split the work: rows of OfferCase keep the switch
// off and compare the whole returned value, while rows of ExperimentCase turn it on and expect a
// NerimProtocolError. The lambda that ends each instantiation turns a row's name into the test
// name suffix, so names must be unique within a suite and hold only characters GoogleTest accepts.
struct OfferCase {
    std::string name;
    NerimTerminalDatagramPolicy policy;
    NerimTransportBackend backend;
    bool offersDatagrams;
};

class CapabilityOffer : public ::testing::TestWithParam<OfferCase> {};

TEST_P(CapabilityOffer, DefaultSupportWithTheDatagramRangeAppendedOrNot) {
    const auto& c = GetParam();
    // Building on the default pins only the difference: a row without datagrams must get exactly
    // the default, with nothing added.
    NerimProtocolSupport expected = NerimProtocolSupport::clientDefault();
    if (c.offersDatagrams) {
        expected.capabilities.push_back({"terminal.datagram_state", 2, 3});
    }
    EXPECT_EQ(clientCapabilities(c.policy, c.backend, DatagramExperiment::off), expected);
}

// The second and third rows each change one input of the first, so a failure shows whether the
// policy or the backend was ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapabilityOffer,
    ::testing::Values(OfferCase{"AutomaticOnTheLibrary", NerimTerminalDatagramPolicy::automatic,
                                NerimTransportBackend::vessaExperimental, true},
                      OfferCase{"ReliableOnlyOnTheLibrary",
                                NerimTerminalDatagramPolicy::reliableOnly,
                                NerimTransportBackend::vessaExperimental, false},
                      OfferCase{"AutomaticOnAnotherStack", NerimTerminalDatagramPolicy::automatic,
                                NerimTransportBackend::networkFramework, false}),
    [](const auto& info) { return info.param.name; });

struct ExperimentCase {
    std::string name;
    NerimTerminalDatagramPolicy policy;
    std::string text;
};

class DatagramExperimentRefused : public ::testing::TestWithParam<ExperimentCase> {};

TEST_P(DatagramExperimentRefused, WithItsSentence) {
    const auto& c = GetParam();
    try {
        // The cast discards the result, as the call has to throw; FAIL is reached only if it
        // returns.
        static_cast<void>(clientCapabilities(c.policy, NerimTransportBackend::vessaExperimental,
                                             DatagramExperiment::on));
        FAIL() << "the experiment was accepted";
    } catch (const NerimProtocolError& error) {
        EXPECT_EQ(error.kind(), NerimProtocolError::Kind::unexpectedMessage);
        EXPECT_EQ(error.what(), "unexpected Nerim message: " + c.text);
    }
}

// Backend and switch are the same in both rows, so the policy alone selects the expected sentence.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatagramExperimentRefused,
    ::testing::Values(ExperimentCase{"UnderReliableOnly", NerimTerminalDatagramPolicy::reliableOnly,
                                     "terminal DATAGRAM experiment conflicts with reliable-only "
                                     "policy"},
                      ExperimentCase{"UnderAutomatic", NerimTerminalDatagramPolicy::automatic,
                                     "terminal DATAGRAM experiment requires a Debug build with "
                                     "NERIM_VESSA=1 and NERIM_DATAGRAM_EXPERIMENT=1"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nerim
