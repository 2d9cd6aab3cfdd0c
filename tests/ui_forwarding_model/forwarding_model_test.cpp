/*
 * Runs the forwarding model against real sockets: rules are saved, local ports bound, and bytes
 * sent through a client and a server to a target that says hello. A typical test stores rules,
 * makes the model, passes it a client with setClient() and waits for supported() before it starts
 * a rule by hand, since a start without support leaves nothing behind. Calls into the model go
 * through read() to its own thread, eventually() waits for a listener or an error, and settle()
 * comes before checks that nothing happened. The last suite needs no network and checks how errors
 * become text.
 */
#include <atomic>
#include <ostream>

#include <sys/socket.h>
#include <unistd.h>

#include <protocol/nerim_protocol_error.h>

#include "forwarding_model_fixture.h"

namespace nerim {
namespace {

using test::LoopbackTarget;
using testing::ForwardingModelFixture;
namespace loopback = test::loopback;

// Adds a greeting target and saving on the model's thread to the fixture. Call makeModel() before
// save() or saveError(), as both use model.
class ForwardingModel : public ForwardingModelFixture {
protected:
    // A target that answers "hello" and reads until the end.
    LoopbackTarget hello{[](int fd) {
        loopback::writeAll(fd, "hello");
        // Reading on keeps the connection open until the other side is done, so an early close
        // cannot cut off the greeting.
        loopback::readToEnd(fd);
    }};

    // Connects through the rule's listener and reads the target's greeting.
    std::string greetingThrough(std::uint16_t port) {
        const int fd = loopback::connectTo(port);
        if (fd < 0) {
            // Returned as text, so the caller's comparison with the greeting fails and shows the
            // cause.
            return "<no connection>";
        }
        ::shutdown(fd, SHUT_WR);
        // The shutdown ended only the sending side. The target sees that end, finishes and closes,
        // which in turn ends this read; without it each side would wait for the other.
        auto text = loopback::readToEnd(fd);
        ::close(fd);
        return text;
    }

    void save(const NerimTCPForwardRule& saved) {
        read([&] { model->save(saved); });
    }
    // Catches on the main thread and brings the outcome back as text, with "<no error>" for
    // success, so one comparison covers both cases.
    std::string saveError(const NerimTCPForwardRule& saved) {
        return read([&]() -> std::string {
            try {
                model->save(saved);
            } catch (const std::exception& error) {
                return error.what();
            }
            return "<no error>";
        });
    }
};

TEST_F(ForwardingModel, ANinthRuleIsRefusedAndAnEditOfOneOfEightIsSaved) {
    auto& forwarding = makeModel();
    std::vector<NerimTCPForwardRule> eight;
    for (int i = 0; i < 8; ++i) {
        eight.push_back(rule(static_cast<std::uint16_t>(3000 + i), "r" + std::to_string(i)));
        save(eight.back());
    }
    // The stored value is compared as a whole, so a refused save must not write at all, not even
    // the same rules in another order.
    const auto before = storedRules();
    EXPECT_EQ(saveError(rule(4000, "ninth")), "unexpected Nerim message: 最多保存 8 个端口映射");
    EXPECT_EQ(read([&] { return forwarding.rules(); }), eight);
    EXPECT_EQ(storedRules(), before);

    // Carries the id of the fourth rule, so the count stays at eight and the limit does not apply.
    // The edited rule must keep its place, index 3, both in the model and in the store.
    auto edited = eight[3];
    edited.name = "renamed";
    EXPECT_EQ(saveError(edited), "<no error>");
    eight[3] = edited;
    EXPECT_EQ(read([&] { return forwarding.rules(); }), eight);
    ASSERT_TRUE(storedRules());
    EXPECT_EQ((*storedRules())[3]["name"], "renamed");
}

TEST_F(ForwardingModel, TenStoredRulesStayStoredUntilTheNextSaveWritesEight) {
    std::vector<NerimTCPForwardRule> ten;
    ten.reserve(10);
    for (int i = 0; i < 10; ++i) {
        ten.push_back(rule(static_cast<std::uint16_t>(3000 + i), "r" + std::to_string(i)));
    }
    // Written straight to the store, because save() would refuse the ninth rule.
    storeRuleList(ten);
    auto& forwarding = makeModel();
    auto rules = read([&] { return forwarding.rules(); });
    ASSERT_EQ(rules.size(), 8u);
    // Loading keeps eight in the model but writes nothing back, so the two others are lost only
    // when a save writes the model's list.
    EXPECT_EQ(storedRules()->size(), 10u);
    rules[0].name = "edited";
    save(rules[0]);
    EXPECT_EQ(storedRules()->size(), 8u);
}

TEST_F(ForwardingModel, AFailedValidationChangesNothing) {
    auto& forwarding = makeModel();
    auto bad = rule(80);
    // A blank inside the host makes the rule invalid.
    bad.targetHost = "two words";
    EXPECT_EQ(saveError(bad), "unexpected Nerim message: Invalid forwarding rule");
    EXPECT_TRUE(read([&] { return forwarding.rules().empty(); }));
    // There is no value under the key at all: validation comes before the first write.
    EXPECT_FALSE(storedRules());
}

TEST_F(ForwardingModel, RulesMarkedToRestoreListenOnRealPortsAndForward) {
    auto restored = rule(hello.port(), "restored", std::nullopt, true);
    auto manual = rule(hello.port(), "manual");
    storeRuleList({restored, manual});
    auto& forwarding = makeModel();
    auto& server = startServer();
    auto client = connectTo(server);
    read([&] { forwarding.setClient(client); });
    EXPECT_TRUE(read([&] { return forwarding.connected(); }));
    // No start() is called here; setClient() alone brings up the marked rule. Once it listens, the
    // start on connect has run, so the check that the manual rule stayed down means something.
    ASSERT_TRUE(eventually([&] { return isListening(restored.id); }));
    EXPECT_TRUE(supported());
    EXPECT_FALSE(isListening(manual.id));
    // Automatic: the target's own port is taken by the target, so the system chose one.
    const auto port = listeningPort(restored.id);
    EXPECT_NE(port, hello.port());
    EXPECT_EQ(greetingThrough(port), "hello");
    EXPECT_TRUE(read([&] { return forwarding.errors().empty(); }));
}

TEST_F(ForwardingModel, AServerWithoutForwardingStartsNothing) {
    auto restored = rule(hello.port(), "restored", std::nullopt, true);
    storeRuleList({restored});
    auto& forwarding = makeModel();
    auto& server = startServer(false);
    auto client = connectTo(server);
    read([&] { forwarding.setClient(client); });
    settle();
    // The check has answered once the connect task is gone; give it the time a forwarding
    // server needs to start a rule.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Being connected and being supported are separate: the client is in use, but its server
    // offers no forwarding.
    EXPECT_TRUE(read([&] { return forwarding.connected(); }));
    EXPECT_FALSE(supported());
    EXPECT_FALSE(isListening(restored.id));
    // Starting by hand is dropped quietly in this state. The rule is neither starting nor wanted
    // afterwards and has no error.
    read([&] { forwarding.start(restored.id); });
    EXPECT_TRUE(
        read([&] { return forwarding.starting().empty() && forwarding.desired().empty(); }));
    EXPECT_TRUE(read([&] { return forwarding.errors().empty(); }));
}

TEST_F(ForwardingModel, OnlyTheSecondOfTwoQuickClientsApplies) {
    auto restored = rule(hello.port(), "restored", std::nullopt, true);
    storeRuleList({restored});
    auto& forwarding = makeModel();
    auto& withForwarding = startServer(true);
    auto& without = startServer(false);
    auto first = connectTo(withForwarding);
    auto second = connectTo(without);
    read([&] {
        // Both calls share one turn of the main thread, so no answer for the first client can be
        // handled in between. If it were still applied later, the rule would come up although the
        // current client cannot forward.
        forwarding.setClient(first);
        forwarding.setClient(second);
    });
    // Gives a late answer for the first client time to arrive before the model is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    settle();
    EXPECT_FALSE(supported());
    EXPECT_FALSE(isListening(restored.id));

    // The other way round, the forwarding answer of the second client applies.
    read([&] {
        forwarding.setClient(second);
        forwarding.setClient(first);
    });
    ASSERT_TRUE(eventually([&] { return isListening(restored.id); }));
    EXPECT_TRUE(supported());
}

TEST_F(ForwardingModel, AReconnectAfterALossRestartsTheWantedRules) {
    auto restored = rule(hello.port(), "restored", std::nullopt, true);
    auto manual = rule(hello.port(), "manual");
    storeRuleList({restored, manual});
    auto& forwarding = makeModel();
    auto& server = startServer();
    // connectTo() blocks the model's thread here until the client is connected; the work is done
    // by the core's own threads, so the wait can end.
    read([&] { forwarding.setClient(connectTo(server)); });
    // Support is awaited because start() has no effect while it is missing.
    ASSERT_TRUE(eventually([&] { return supported(); }));
    read([&] { forwarding.start(manual.id); });
    ASSERT_TRUE(eventually([&] { return isListening(manual.id) && isListening(restored.id); }));

    // A loss: the workspace drops its client and later hands over a new one.
    read([&] { forwarding.setClient(nullptr); });
    // Checked without polling: dropping the client must take listeners and support away at once.
    EXPECT_FALSE(isListening(manual.id));
    EXPECT_FALSE(read([&] { return forwarding.connected() || forwarding.supported(); }));
    auto again = connectTo(server);
    read([&] { forwarding.setClient(again); });
    // The manual rule is not marked to restore. It returns because a loss leaves the set of wanted
    // rules alone.
    ASSERT_TRUE(eventually([&] { return isListening(manual.id) && isListening(restored.id); }));
    EXPECT_EQ(greetingThrough(listeningPort(manual.id)), "hello");

    // The user's disconnect forgets what the user started.
    read([&] {
        // The one step that differs from the loss above. It empties the wanted set, so the next
        // client brings back only the rule marked to restore.
        forwarding.clearDesired();
        forwarding.setClient(nullptr);
    });
    read([&] { forwarding.setClient(connectTo(server)); });
    ASSERT_TRUE(eventually([&] { return isListening(restored.id); }));
    // With the restored rule up, a manual rule that was still wanted would be starting too; this
    // leaves it time to show.
    settle();
    EXPECT_FALSE(isListening(manual.id));
}

TEST_F(ForwardingModel, TheSameClientAgainRestartsTheWantedRules) {
    auto manual = rule(hello.port(), "manual");
    storeRuleList({manual});
    auto& forwarding = makeModel();
    auto client = connectTo(startServer());
    read([&] { forwarding.setClient(client); });
    ASSERT_TRUE(eventually([&] { return supported(); }));
    read([&] { forwarding.start(manual.id); });
    ASSERT_TRUE(eventually([&] { return isListening(manual.id); }));
    const auto first = read([&] { return forwarding.listener(manual.id); });
    // Looks in the same turn as setClient(), before a restart can finish, because the moment
    // without listeners and support would be missed by polling.
    const bool stoppedAtOnce = read([&] {
        forwarding.setClient(client);
        return forwarding.listeners().empty() && !forwarding.supported();
    });
    EXPECT_TRUE(stoppedAtOnce);
    ASSERT_TRUE(eventually([&] { return isListening(manual.id); }));
    // A different listener for the same rule and client: handing over the same client again is a
    // full restart and not ignored.
    EXPECT_NE(read([&] { return forwarding.listener(manual.id); }), first);
}

TEST_F(ForwardingModel, EditingAListeningRuleRestartsItAndAStoppedOneStaysStopped) {
    auto running = rule(hello.port(), "running");
    auto stopped = rule(hello.port(), "stopped");
    storeRuleList({running, stopped});
    auto& forwarding = makeModel();
    auto& server = startServer();
    read([&] { forwarding.setClient(connectTo(server)); });
    ASSERT_TRUE(eventually([&] { return supported(); }));
    read([&] { forwarding.start(running.id); });
    ASSERT_TRUE(eventually([&] { return isListening(running.id); }));
    const auto oldListener = read([&] { return forwarding.listener(running.id); });

    // A port found free beforehand lets the test know which one to expect, which an automatic port
    // would not.
    const auto fixedPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    running.localPort = fixedPort;
    save(running);
    // Waits for the new port and not just for any listener, since the old one would satisfy
    // isListening().
    ASSERT_TRUE(eventually([&] { return listeningPort(running.id) == fixedPort; }));
    EXPECT_NE(read([&] { return forwarding.listener(running.id); }), oldListener);
    EXPECT_EQ(greetingThrough(fixedPort), "hello");

    stopped.name = "still stopped";
    save(stopped);
    settle();
    EXPECT_FALSE(isListening(stopped.id));
    // Asked in addition to isListening(), because a start still on its way has no listener yet.
    EXPECT_TRUE(read([&] { return forwarding.starting().empty(); }));
}

TEST_F(ForwardingModel, EditingAWantedRuleWithoutAClientLeavesItUnwanted) {
    auto manual = rule(hello.port(), "manual");
    storeRuleList({manual});
    auto& forwarding = makeModel();
    auto& server = startServer();
    read([&] { forwarding.setClient(connectTo(server)); });
    ASSERT_TRUE(eventually([&] { return supported(); }));
    read([&] { forwarding.start(manual.id); });
    ASSERT_TRUE(eventually([&] { return isListening(manual.id); }));
    read([&] { forwarding.setClient(nullptr); });
    manual.name = "edited while away";
    // A loss alone leaves the rule wanted. This save ends that: without a client there is no
    // listener for the edit to restart, and the next client leaves the rule down.
    save(manual);
    EXPECT_TRUE(read([&] { return forwarding.desired().empty(); }));
    read([&] { forwarding.setClient(connectTo(server)); });
    ASSERT_TRUE(eventually([&] { return supported(); }));
    settle();
    EXPECT_FALSE(isListening(manual.id));
}

TEST_F(ForwardingModel, AStopDuringAStartFreesTheLateListenersPort) {
    // A fixed port makes a leftover listener show, as the second start below would then find the
    // address in use. An automatic rule would simply get another port.
    const auto fixedPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    auto fixed = rule(hello.port(), "fixed", fixedPort);
    storeRuleList({fixed});
    auto& forwarding = makeModel();
    auto& server = startServer();
    read([&] { forwarding.setClient(connectTo(server)); });
    ASSERT_TRUE(eventually([&] { return supported(); }));
    // Both in one turn of the main thread: the start's task has not run when stop comes.
    const bool wasStarting = read([&] {
        forwarding.start(fixed.id);
        // Read before stop(), which clears it, to show that the start had really begun.
        const bool starting = forwarding.starting().contains(fixed.id);
        forwarding.stop(fixed.id);
        return starting;
    });
    EXPECT_TRUE(wasStarting);
    // Time for the late result of the start to arrive; it must be dropped without an error or a
    // listener.
    settle();
    EXPECT_FALSE(isListening(fixed.id));
    EXPECT_TRUE(read([&] {
        return forwarding.starting().empty() && forwarding.errors().empty() &&
               forwarding.desired().empty();
    }));
    // The late listener was stopped: its port takes a new listener.
    read([&] { forwarding.start(fixed.id); });
    ASSERT_TRUE(eventually([&] { return listeningPort(fixed.id) == fixedPort; }));
    EXPECT_TRUE(read([&] { return forwarding.errors().empty(); }));
}

TEST_F(ForwardingModel, ATakenFixedPortStopsTheRuleWithTheSystemsText) {
    // Holds the port throughout the test, so the rule cannot bind it.
    LoopbackTarget occupant([](int fd) { loopback::readToEnd(fd); });
    auto fixed = rule(hello.port(), "fixed", occupant.port());
    storeRuleList({fixed});
    auto& forwarding = makeModel();
    auto& server = startServer();
    read([&] { forwarding.setClient(connectTo(server)); });
    ASSERT_TRUE(eventually([&] { return supported(); }));
    read([&] { forwarding.start(fixed.id); });
    ASSERT_TRUE(
        eventually([&] { return read([&] { return forwarding.error(fixed.id); }).has_value(); }));
    // The system's own English text without a prefix, although the fixture's language is Chinese.
    EXPECT_EQ(read([&] { return *forwarding.error(fixed.id); }), "Address already in use");
    EXPECT_FALSE(isListening(fixed.id));
    // The failed start also takes the rule off the wanted set, so no later client would bring it
    // back.
    EXPECT_TRUE(
        read([&] { return forwarding.starting().empty() && forwarding.desired().empty(); }));
}

TEST_F(ForwardingModel, AQuotaRefusalIsShownWithoutAskingForAProbe) {
    test::NerimTestServerConfig config;
    // With one forward allowed, the first connection uses up the quota and the second is refused.
    config.forwarding.maximumForwards = 1;
    auto& server = startServer(true, std::move(config));
    LoopbackTarget holding([](int fd) { loopback::readToEnd(fd); });
    auto quota = rule(holding.port(), "quota");
    storeRuleList({quota});
    auto& forwarding = makeModel();
    // Counted on the main thread and read on the test's thread, hence atomic.
    std::atomic<int> probes{0};
    read([&] {
        // Set before the client, so a failure of any connection through it would be counted.
        forwarding.setOnConnectionFailure(
            [&](std::exception_ptr, std::shared_ptr<NerimClient>) { ++probes; });
        forwarding.setClient(connectTo(server));
    });
    ASSERT_TRUE(eventually([&] { return supported(); }));
    read([&] { forwarding.start(quota.id); });
    ASSERT_TRUE(eventually([&] { return isListening(quota.id); }));
    const auto port = listeningPort(quota.id);
    const int first = loopback::connectTo(port);
    ASSERT_GE(first, 0);
    // The first forward has to be acknowledged before the second connects, or it would not be
    // certain which of the two the server refuses.
    ASSERT_TRUE(server.waitForForwards(
        [](const auto& forwards) { return !forwards.empty() && forwards[0].result == "ack"; }));
    const int second = loopback::connectTo(port);
    ASSERT_GE(second, 0);
    // The local program sees the refusal only as a closed connection.
    EXPECT_TRUE(loopback::closedByPeer(second));
    ::close(second);
    ASSERT_TRUE(
        eventually([&] { return read([&] { return forwarding.error(quota.id); }).has_value(); }));
    EXPECT_EQ(read([&] { return *forwarding.error(quota.id); }), "已达到服务端转发配额");
    // The refusal costs that one connection; the rule stays up with its error shown.
    EXPECT_TRUE(isListening(quota.id));
    settle();
    // Read after settling, so a probe asked for late would count as well.
    EXPECT_EQ(probes.load(), 0);
    ::close(first);
}

TEST_F(ForwardingModel, ALocalResetAsksForOneProbeWithTheListenersClient) {
    auto& server = startServer();
    auto resetRule = rule(hello.port(), "reset");
    storeRuleList({resetRule});
    auto& forwarding = makeModel();
    auto client = connectTo(server);
    std::vector<std::shared_ptr<NerimClient>> probed; // main thread
    read([&] {
        forwarding.setOnConnectionFailure(
            [&](std::exception_ptr, std::shared_ptr<NerimClient> used) { probed.push_back(used); });
        forwarding.setClient(client);
    });
    ASSERT_TRUE(eventually([&] { return supported(); }));
    read([&] { forwarding.start(resetRule.id); });
    ASSERT_TRUE(eventually([&] { return isListening(resetRule.id); }));
    const int fd = loopback::connectTo(listeningPort(resetRule.id));
    ASSERT_GE(fd, 0);
    char greeting[5];
    // MSG_WAITALL gathers all five bytes of "hello", which shows that the whole path works before
    // it is cut.
    ASSERT_EQ(::recv(fd, greeting, sizeof greeting, MSG_WAITALL), 5);
    // Unread bytes at close make the kernel reset the connection; so does a zero linger.
    loopback::writeAll(fd, "more");
    // The fields are on and seconds, so {1, 0} makes close() drop the connection at once and not
    // end it in order.
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
    ASSERT_TRUE(eventually([&] { return read([&] { return probed.size(); }) == 1; }));
    settle();
    // Counted again after settling, because a second request could come later than the first.
    EXPECT_EQ(read([&] { return probed.size(); }), 1u);
    // The callback must get the client the failing listener was using.
    EXPECT_EQ(read([&] { return probed[0]; }), client);
    EXPECT_TRUE(read([&] { return forwarding.error(resetRule.id).has_value(); }));
    // Only the one connection failed, so the rule shows an error and goes on listening.
    EXPECT_TRUE(isListening(resetRule.id));
}

TEST_F(ForwardingModel, DroppingTheModelFreesItsPorts) {
    const auto fixedPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    auto fixed = rule(hello.port(), "fixed", fixedPort, true);
    storeRuleList({fixed});
    makeModel();
    auto& server = startServer();
    read([&] { model->setClient(connectTo(server)); });
    ASSERT_TRUE(eventually([&] { return listeningPort(fixed.id) == fixedPort; }));
    const auto stored = storedRules();
    // Neither stop() nor setClient(nullptr) comes first: giving up the model has to close the
    // listener by itself. This runs on the main thread, where the model is used.
    read([&] { model.reset(); });
    // A negative result means that no connection could be made, so nothing listens on the port.
    EXPECT_LT(loopback::connectTo(fixedPort), 0);
    // Dropping the model is not deleting its rules; the store must be as it was.
    EXPECT_EQ(storedRules(), stored);
}

TEST_F(ForwardingModel, DetailTabsAndDeletion) {
    auto& server = startServer();
    const auto fixedPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    auto kept = rule(hello.port(), "kept");
    auto deleted = rule(hello.port(), "deleted", fixedPort, true);
    storeRuleList({kept, deleted});
    auto& forwarding = makeModel();
    read([&] { forwarding.setClient(connectTo(server)); });
    ASSERT_TRUE(eventually([&] { return isListening(deleted.id); }));
    // Four calls leave two tabs in the order of first opening: the repeated id neither adds a tab
    // nor moves one, and an id without a rule is ignored.
    const auto tabs = read([&] {
        forwarding.openDetail(deleted.id);
        forwarding.openDetail(kept.id);
        forwarding.openDetail(deleted.id);
        forwarding.openDetail(UUID::random());
        return forwarding.detailTabs();
    });
    EXPECT_EQ(tabs, (std::vector<UUID>{deleted.id, kept.id}));
    // Deletion has to reach the tabs, the rule list, the running listener and the store, each
    // checked below.
    read([&] { forwarding.deleteRule(deleted.id); });
    EXPECT_EQ(read([&] { return forwarding.detailTabs(); }), std::vector<UUID>{kept.id});
    EXPECT_EQ(read([&] { return forwarding.rules(); }), std::vector<NerimTCPForwardRule>{kept});
    EXPECT_FALSE(isListening(deleted.id));
    // Tries the port from outside too, since a model that has forgotten its listener does not
    // prove the socket closed.
    EXPECT_LT(loopback::connectTo(fixedPort), 0);
    ASSERT_TRUE(storedRules());
    EXPECT_EQ(storedRules()->size(), 1u);
}

// An error and the text a user should read for it. An exception_ptr holds protocol and system
// errors alike, so one table serves both.
struct ErrorTextCase {
    const char* name;
    std::exception_ptr error;
    std::string text;

    friend void PrintTo(const ErrorTextCase& c, std::ostream* out) { *out << c.name; }
};

// Separate from ForwardingModel, as errorText() is called on the class and needs no model, client
// or server.
class ForwardingErrorTexts : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(ForwardingErrorTexts, NameTheServersCodesInWords) {
    test::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    // English here, while the model tests above compare Chinese texts.
    defaults.setValue("nerim.app-language.v1", "en");
    NerimLocalization localization(defaults);
    EXPECT_EQ(NerimPortForwardingModel::errorText(GetParam().error, localization), GetParam().text);
}

// E is deduced from the argument, so the pointer keeps the exact exception type for errorText() to
// tell apart.
template <class E>
std::exception_ptr errorOf(E error) {
    return std::make_exception_ptr(std::move(error));
}

// Known server codes become a sentence. Others are shown as code and message, so "Quota" with a
// capital letter is not the known code and gives "Quota: too many". Protocol errors that did not
// come from the server keep their own text, and a system error shows the system's.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardingErrorTexts,
    ::testing::Values(
        ErrorTextCase{"TargetUnavailable",
                      errorOf(NerimProtocolError::server("target_unavailable", "refused")),
                      "The target service is unavailable; the forward keeps listening"},
        ErrorTextCase{"TargetTimeout",
                      errorOf(NerimProtocolError::server("target_timeout", "slow")),
                      "The target connection timed out; the forward keeps listening"},
        ErrorTextCase{"Quota", errorOf(NerimProtocolError::server("quota", "too many")),
                      "The server's forwarding quota is reached"},
        ErrorTextCase{"CodesAreCaseSensitive",
                      errorOf(NerimProtocolError::server("Quota", "too many")), "Quota: too many"},
        ErrorTextCase{"OtherProtocolErrors",
                      errorOf(NerimProtocolError::unexpectedMessage("Invalid forwarding frame")),
                      "unexpected Nerim message: Invalid forwarding frame"},
        ErrorTextCase{"SystemErrors",
                      errorOf(std::system_error(std::make_error_code(std::errc::connection_reset))),
                      "Connection reset by peer"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
