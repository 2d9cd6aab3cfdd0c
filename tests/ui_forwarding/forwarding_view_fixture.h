/*
 * Gives the view tests their common ground and the order in which it is built and taken down. A
 * test usually calls storeRules, then makeModel, then connectModel, which starts a server,
 * connects a client to it and hands that client to the model. Rules and model meet through the
 * same hostID_, client and server through the same identity_. Views made by a test must be deleted
 * before this TearDown runs if a smart pointer of the test holds them and window_ is their parent.
 */
#pragma once
// The forwarding views over a real window under the test display, with a real model: the
// Nerim test server over real QUIC on loopback, real clients, the model on the GUI executor,
// the dark look, pinned fonts, symbols from their bundled drawings and private defaults with
// Chinese texts.
#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <core/client/nerim_client.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <protocol/protocol_capability.h>
#include <support/gui_golden.h>
#include <support/nerim_test_server.h>
#include <support/pinned_look.h>
#include <support/temporary_folder.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/gui_executor.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/shared/nerim_widget_context.h>

#include "../core/platform/run_sync.h"

namespace nerim::test {

class ForwardingViewFixture : public ::testing::Test {
protected:
    // The order matters: the application comes before any widget, and the language is written to
    // the defaults before the localization is built from them.
    void SetUp() override {
        application_ = std::make_unique<QApplication>(argc_, argv_);
        pinTestLook({.bundledSymbolsOnly = true});
        gui_ = std::make_unique<GuiContext>();
        defaults_ = std::make_shared<UserDefaults>(folder_.path() / "defaults.json");
        defaults_->setValue("nerim.app-language.v1", "zh-Hans");
        localization_ = std::make_shared<NerimLocalization>(*defaults_);
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        knownHosts_ =
            std::make_shared<NerimKnownHosts>(core_.executor(), folder_.path() / "known_hosts");
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 700);
    }

    // Takes things down from the user's side inwards: widgets, the model, the clients, then the
    // servers they talk to. The GUI executor and the application go last, because the wait below
    // still needs an event loop.
    void TearDown() override {
        window_.reset();
        model_.reset();
        for (auto& client : clients_) {
            // Blocks until the disconnect is done, so no client is still talking when the servers
            // are destroyed. The lambda holds its own reference to the client meanwhile.
            testing::runSync(core_.executor(), [client] { return client->disconnect(); });
        }
        clients_.clear();
        servers_.clear();
        // Tasks of the dropped model end on the GUI executor.
        QTest::qWait(30);
        symbols_.reset();
        gui_.reset();
        application_.reset();
    }

    NerimWidgetContext context() { return {*localization_, *symbols_}; }

    // Replaces any earlier model. Rules must be stored before this call for the tests to count on
    // them.
    std::shared_ptr<NerimPortForwardingModel> makeModel() {
        model_ = NerimPortForwardingModel::make(hostID_, {gui_->executor(), core_.executor(),
                                                          &core_.continuousClock(), defaults_,
                                                          localization_});
        return model_;
    }

    void storeRules(const std::vector<NerimTCPForwardRule>& rules) {
        // Writes the whole list under this host's key, replacing what was there.
        defaults_->setValue(NerimForwardRuleStore::key(hostID_), nlohmann::json(rules));
    }

    // With forwarding off, the server offers full support minus the TCP forwarding capability. The
    // returned reference survives later calls, because the vector holds pointers and only those
    // move when it grows.
    NerimTestServer& startServer(bool forwarding = true) {
        NerimTestServerConfig config;
        config.support = NerimTestServer::fullSupport();
        if (!forwarding) {
            std::erase_if(config.support.capabilities, [](const auto& capability) {
                return capability.name == NerimProtocolCapability::forwardTcp;
            });
        }
        // The one key the server lets in is the one connectTo presents.
        config.authorizedKeys = {identity_.authorizedKey()};
        servers_.push_back(std::make_unique<NerimTestServer>(std::move(config)));
        return *servers_.back();
    }

    // A client of the server; the GUI thread waits for the connect, as only a test may.
    std::shared_ptr<NerimClient> connectTo(NerimTestServer& server) {
        auto client = testing::runSync(core_.executor(), [this, port = server.port()] {
            // The known hosts file lives in the test's own folder and starts without this server,
            // so a new host key has to be accepted.
            NerimConnectionProfile profile{"127.0.0.1", port, "tester",
                                           NerimHostTrustPolicy::acceptNew};
            NerimClientEnvironment environment{core_.executor(), &core_.continuousClock(), nullptr};
            return NerimClient::connect(
                profile, identity_, knownHosts_, NerimTransportBackends::current,
                NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
        });
        // Kept so that TearDown can disconnect it, even after the model has let go of it.
        clients_.push_back(client);
        return client;
    }

    // Hands the model a client of a (new) server and waits for its forwarding answer.
    void connectModel(bool forwarding = true) {
        auto& server = startServer(forwarding);
        model_->setClient(connectTo(server));
        if (forwarding) {
            // A failed ASSERT leaves only this helper, not the calling test.
            ASSERT_TRUE(QTest::qWaitFor([this] { return model_->supported(); }, 10000));
        } else {
            // Without forwarding, supported() never turns true, so there is no change to wait for;
            // a fixed pause lets the answer arrive.
            QTest::qWait(200);
        }
    }

    static NerimTCPForwardRule rule(std::string name, std::uint16_t targetPort,
                                    std::optional<std::uint16_t> localPort = std::nullopt,
                                    std::optional<std::string> scheme = std::nullopt) {
        // The target is always loopback and the rule does not start by itself on connect. Each
        // call draws a new id, so two rules never share one even with the same name.
        return {UUID::random(), std::move(name), "127.0.0.1",      targetPort,
                localPort,      false,           std::move(scheme)};
    }

    std::string text(const char* key) const { return localization_->text(key); }
    // The key is the Chinese text itself; the result follows the current language.
    QString qtext(const char* key) const { return QString::fromStdString(text(key)); }

    // The first descendant of `root` of type W with that accessible name.
    template <class W = QWidget>
    static W* named(QWidget& root, const QString& name) {
        for (auto* widget : root.findChildren<W*>()) {
            // isVisibleTo asks whether the widget would show if root did, so this also works
            // before root is shown, while hidden widgets are passed over.
            if (widget->accessibleName() == name && widget->isVisibleTo(&root)) {
                return widget;
            }
        }
        return nullptr;
    }

    // Clicks at the centre of a widget as the pointer would.
    static void click(QWidget* widget) {
        // ASSERT macros return without a value, so this helper has to return void.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    // Declared first and so destroyed last, after the members that keep their files in it.
    TemporaryFolder folder_;
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are members
    // rather than locals of SetUp.
    int argc_ = 1;
    char name_[24] = "ui_forwarding_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<GuiContext> gui_;
    CoreContext core_{ThreadCount{2}};
    NerimIdentity identity_ = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    UUID hostID_ = UUID::random();
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimSymbols> symbols_;
    std::shared_ptr<NerimKnownHosts> knownHosts_;
    std::vector<std::unique_ptr<NerimTestServer>> servers_;
    std::vector<std::shared_ptr<NerimClient>> clients_;
    std::shared_ptr<NerimPortForwardingModel> model_;
    std::unique_ptr<QWidget> window_;
};

} // namespace nerim::test
