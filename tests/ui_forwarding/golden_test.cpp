/*
 * Compares pictures of the forwarding views with committed ones, for several looks, languages and
 * pixel ratios. Each case stores the same three rules, brings the model into a repeatable state,
 * builds one view and hands it to the golden comparison. Whatever could change a picture from run
 * to run is fixed beforehand: rule ids, the local port, the last error and the number of open
 * connections. Every subject except the disconnected page therefore needs a listener on the same
 * port and one failed connection through it.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <chrono>

#include <unistd.h>

#include <support/golden_case.h>
#include <support/loopback_tcp.h>
#include <ui/forwarding/nerim_forwarding_pages.h>
#include <ui/forwarding/nerim_port_editor.h>

#include "forwarding_view_fixture.h"

namespace nerim {
namespace {

using test::ForwardingViewFixture;
using test::Look;

enum class Subject { ports, portsDisconnected, detail, editor };

using GoldenCase = test::GoldenCase<Subject>;

// A fixed local port keeps the addresses in the pictures the same from run to run.
constexpr std::uint16_t webPort = 48080;
// Nothing listens on the discard port here: a connection through the rule fails at once with
// the server's "target_unavailable".
constexpr std::uint16_t closedTarget = 9;

class ForwardingGolden : public ForwardingViewFixture,
                         public ::testing::WithParamInterface<GoldenCase> {
protected:
    // The editor is a child of window_, so it must go before the window does. The view has no
    // parent, and as a widget it must be gone before the base class ends the application.
    void TearDown() override {
        editor_.reset();
        view_.reset();
        ForwardingViewFixture::TearDown();
    }

    // The rule that really runs: a fixed local port, a target nobody serves, and a scheme. The ids
    // are constants so that nothing random reaches the views.
    NerimTCPForwardRule web_{*UUID::parse("8E0C2A51-6F1B-4C3D-9A7E-1B2C3D4E5F60"),
                             "内部文档站点",
                             "127.0.0.1",
                             closedTarget,
                             webPort,
                             true,
                             std::string("https")};
    // Has neither name, local port nor scheme, so the pictures cover the texts shown in their
    // place.
    NerimTCPForwardRule database_{*UUID::parse("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D"),
                                  "",
                                  "db.internal.example.net",
                                  5432,
                                  std::nullopt,
                                  false,
                                  std::nullopt};
    // Name and host are too long for a card, so the pictures show how they are cut. The editor
    // case opens this rule as well.
    NerimTCPForwardRule long_{*UUID::parse("F0E1D2C3-B4A5-4968-8776-655443322110"),
                              "a-forward-whose-name-is-far-too-long-for-one-line-of-its-card",
                              "build-cache.service.cluster.internal.example.org",
                              8443,
                              8080,
                              false,
                              std::string("http")};
    std::unique_ptr<QWidget> view_;
    std::unique_ptr<NerimPortEditor> editor_;
};

TEST_P(ForwardingGolden, LooksAsCommitted) {
    const auto& c = GetParam();
    // Look and language are set before any view is made, replacing the dark Chinese defaults of
    // the fixture.
    useLook(c.look);
    defaults_->setValue("nerim.app-language.v1", c.language);
    storeRules({web_, database_, long_});
    makeModel();
    if (c.subject != Subject::portsDisconnected) {
        connectModel();
        // Every case listens on the same fixed port, so under parallel runs another case may
        // hold it for a moment: try again until it is free, and skip only if it never is.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            model_->start(web_.id);
            // A start has ended, well or badly, once the rule leaves starting(); only the listener
            // tells which.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->starting().contains(web_.id); }));
            if (model_->listener(web_.id)) {
                break;
            }
            // Ends the failed attempt before the next one. Tries are about 100 ms apart, and the
            // 60 second limit is checked only after a failure, so at least one start is always
            // made.
            model_->stop(web_.id);
            if (std::chrono::steady_clock::now() > giveUp) {
                GTEST_SKIP() << "port " << webPort << " is taken on this machine";
            }
            QTest::qWait(100);
        }
        // One connection that the server refuses leaves the rule's last error.
        const int fd = test::loopback::connectTo(webPort);
        ASSERT_GE(fd, 0);
        // Reads until the far side closes, which shows that the refusal has come back through the
        // rule.
        EXPECT_TRUE(test::loopback::closedByPeer(fd));
        ::close(fd);
        // The error and the end of the connection are waited for separately, since either may come
        // first. Both appear in the views, so a picture taken too early could still count one
        // connection.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->error(web_.id).has_value(); }));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return model_->listener(web_.id)->activeConnections() == 0; }));
    }
    QWidget* shot = nullptr;
    switch (c.subject) {
    case Subject::ports:
    case Subject::portsDisconnected:
        // No callback for opening a detail page is needed, because these cases never click a card.
        view_ = makeNerimPortsPage(context(), model_, nullptr);
        view_->resize(900, 460);
        shot = view_.get();
        break;
    case Subject::detail:
        view_ = makeNerimPortDetailPage(context(), model_, web_.id);
        view_->resize(760, 560);
        shot = view_.get();
        break;
    case Subject::editor:
        // The save callback does nothing, so the editor cannot change the stored rules.
        editor_ = std::make_unique<NerimPortEditor>(
            *localization_, long_, true, [](const NerimTCPForwardRule&) {}, window_.get());
        editor_->open();
        editor_->targetPortField()->setText(QStringLiteral("80 "));
        // Saves with "80 " in the port field, trailing space included, so the picture shows the
        // form as it stands after a save attempt.
        editor_->saveRule();
        shot = editor_.get();
        break;
    }
    shot->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shot));
    // Leaves time for layout and painting to settle after the window appears.
    QTest::qWait(50);
    // The case name selects the committed picture and the ratio sets the scale it is drawn at.
    EXPECT_TRUE(test::widgetMatchesGoldenIn(*shot, c.ratio, NERIM_UI_FORWARDING_GOLDENS, c.name,
                                            "NERIM_FORWARDING_SCREENSHOTS"));
}

// Subjects are sampled across look, ratio and language rather than fully combined. A case without
// a language takes the default of GoldenCase.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardingGolden,
    ::testing::Values(
        GoldenCase{"ports_dark_1x", Subject::ports, Look::dark, 1.0},
        GoldenCase{"ports_dark_2x", Subject::ports, Look::dark, 2.0},
        GoldenCase{"ports_light_1x", Subject::ports, Look::light, 1.0},
        GoldenCase{"ports_english_2x", Subject::ports, Look::dark, 2.0, "en"},
        GoldenCase{"ports_disconnected_1x", Subject::portsDisconnected, Look::dark, 1.0},
        GoldenCase{"ports_disconnected_english_light_2x", Subject::portsDisconnected, Look::light,
                   2.0, "en"},
        GoldenCase{"detail_dark_1x", Subject::detail, Look::dark, 1.0},
        GoldenCase{"detail_dark_2x", Subject::detail, Look::dark, 2.0},
        GoldenCase{"detail_light_1x", Subject::detail, Look::light, 1.0},
        GoldenCase{"detail_english_light_2x", Subject::detail, Look::light, 2.0, "en"},
        GoldenCase{"editor_dark_1x", Subject::editor, Look::dark, 1.0},
        GoldenCase{"editor_light_2x", Subject::editor, Look::light, 2.0},
        GoldenCase{"editor_english_1x", Subject::editor, Look::dark, 1.0, "en"}),
    test::goldenCaseName);

} // namespace
} // namespace nerim
