#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>

#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <core/identity/nerim_keychain_error.h>
#include <core/identity/polkit_user_presence_gate.h>
#include <core/platform/cancellation.h>
#include <support/private_keyring.h>
#include <support/scratch_folder.h>
#include <support/scripted_polkit_authority.h>

#include "async_test_support.h"

namespace nerim {
namespace {

using test::runBlocking;
using Answer = test::ScriptedPolkitAuthority::Answer;
using Kind = NerimKeychainError::Kind;

// How one confirmation ended: confirmed (nothing), cancelled, or the key store's error.
struct Ending {
    bool cancelled = false;
    std::optional<Kind> failure;
    std::string text;

    friend bool operator==(const Ending&, const Ending&) = default;
    friend void PrintTo(const Ending& e, std::ostream* out) {
        *out << (e.cancelled ? "cancelled" : e.failure ? e.text : "confirmed");
    }
};

Ending endingOf(const std::function<void()>& confirm) {
    try {
        confirm();
    } catch (const CancellationError&) {
        return {true, std::nullopt, {}};
    } catch (const NerimKeychainError& error) {
        return {false, error.kind(), error.what()};
    }
    return {};
}

Ending failed(Kind kind) {
    return {false, kind, NerimKeychainError(kind).what()};
}

class PolkitGate : public ::testing::Test {
protected:
    Ending confirm(const std::string& address) {
        PolkitUserPresenceGate gate(pool, address);
        return endingOf([&] { runBlocking(context, gate.confirmPresence("Unlock Lab")); });
    }

    test::ScratchFolder folder{"nerim-polkit"};
    CoreContext context{ThreadCount{1}};
    std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>(ThreadCount{1});
};

struct AnswerCase {
    const char* name;
    Answer answer;
    Ending ending;

    friend void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }
};

class PolkitGateAnswers : public PolkitGate, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(PolkitGateAnswers, EndAsTheAuthorityAnswers) {
    test::ScriptedPolkitAuthority authority(folder / "bus");
    authority.script(GetParam().answer);
    EXPECT_EQ(confirm(authority.busAddress()), GetParam().ending);

    const auto checks = authority.checks();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].subjectKind, "unix-process");
    EXPECT_EQ(checks[0].pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(checks[0].actionID, "app.nerim-shell.unlock-key");
    EXPECT_EQ(checks[0].message, "Unlock Lab");
    EXPECT_EQ(checks[0].flags, 1u) << "interaction allowed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PolkitGateAnswers,
    ::testing::Values(AnswerCase{"Allow", Answer::allow, {}},
                      AnswerCase{"Deny", Answer::deny, failed(Kind::authenticationFailed)},
                      // The user closed the prompt: a cancel, which no alert reports.
                      AnswerCase{"Dismiss", Answer::dismiss, {true, std::nullopt, {}}},
                      AnswerCase{"NoAgent", Answer::noAgent, failed(Kind::polkitAgentMissing)},
                      AnswerCase{"UnregisteredAction", Answer::unregisteredAction,
                                 failed(Kind::polkitActionMissing)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PolkitGate, WithNoAuthorityItSaysToInstallPolkit) {
    test::ScriptedPolkitAuthority bareBus(folder / "bus", /*serve=*/false);
    test::usePrivateKeyring();
    // A bus nothing on which is the authority, the session bus (no polkit on it), no bus at all.
    for (const std::string& address :
         {bareBus.busAddress(), std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")),
          std::string("unix:path=/nonexistent/nerim-bus")}) {
        EXPECT_EQ(confirm(address), failed(Kind::polkitAuthorityMissing)) << address;
    }
}

TEST_F(PolkitGate, ASlowAnswerKeepsTheCallersExecutorFreeAndACancelWithdrawsThePrompt) {
    test::ScriptedPolkitAuthority authority(folder / "bus");
    PolkitUserPresenceGate gate(pool, authority.busAddress());

    // Answered late: the context the caller awaits on runs other work meanwhile.
    authority.script(Answer::hold);
    auto slow = Task<void>::spawn(context.executor(), [&] { return gate.confirmPresence("r"); });
    ASSERT_TRUE(authority.waitUntilHeld(std::chrono::seconds(10)));
    std::promise<void> ran;
    asio::post(context.executor(), [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    authority.answerHeld(Answer::allow);
    EXPECT_EQ(endingOf([&] { test::waitFor(context, slow); }), Ending{});

    // Cancelled while the prompt is up: the check is withdrawn with its own id.
    authority.script(Answer::hold);
    auto withdrawn =
        Task<void>::spawn(context.executor(), [&] { return gate.confirmPresence("r"); });
    ASSERT_TRUE(authority.waitUntilHeld(std::chrono::seconds(10)));
    withdrawn.cancel();
    EXPECT_EQ(endingOf([&] { test::waitFor(context, withdrawn); }), (Ending{true, {}, {}}));
    const auto checks = authority.checks();
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(authority.cancellations(), std::vector{checks[1].cancellationID});
    EXPECT_NE(checks[0].cancellationID, checks[1].cancellationID);
}

} // namespace
} // namespace nerim
