/*
 * Compares pictures of the main window and of the relauncher's two message boxes with stored
 * goldens, for dark and light looks, ratios 1 and 2, and two languages. Look and language are set
 * first, because makeApp then builds and shows the window under them. From there a case either
 * grabs the window itself or drives the relauncher until the box it wants is up, and grabs that
 * box.
 */
#include <support/golden_case.h>
#include <support/gui_golden.h>
#include <ui/nerim_palette.h>

#include "app_fixture.h"

namespace nerim {
namespace {

using test::AppFixture;
using test::Look;

enum class Subject { window, relaunchBox, failureBox };

using GoldenCase = test::GoldenCase<Subject>;

class GoldenTest : public AppFixture, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenTest, LooksAsCommitted) {
    const auto& c = GetParam();
    applyNerimLook();
    test::useLook(c.look);
    // Replaces the zh-Hans that the fixture's SetUp stored.
    defaults_->setValue("nerim.app-language.v1", c.language);
    NerimAppOptions options;
    // A path that cannot be started, for the failure box.
    options.relaunch = {QStringLiteral("/nonexistent/nerim-shell"), {}};
    auto& app = makeApp(std::move(options));
    QWidget* subject = &app.window();
    if (c.subject == Subject::relaunchBox) {
        app.relauncher().reloadApplication();
        ASSERT_TRUE(waitFor([&] {
            return app.relauncher().confirmation() != nullptr &&
                   app.relauncher().confirmation()->isVisible();
        }));
        subject = app.relauncher().confirmation();
    }
    // This box can only be reached through the confirmation: Return accepts the restart, starting
    // the missing path fails, and the relauncher then reports the failure.
    if (c.subject == Subject::failureBox) {
        app.relauncher().reloadApplication();
        ASSERT_TRUE(waitFor([&] { return app.relauncher().confirmation() != nullptr; }));
        QTest::keyClick(app.relauncher().confirmation(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] {
            return app.relauncher().failure() != nullptr && app.relauncher().failure()->isVisible();
        }));
        subject = app.relauncher().failure();
    }
    // Gives layout and paint events that are still queued a chance to run before the grab.
    QTest::qWait(50);
    EXPECT_TRUE(test::matchesGolden(test::grabAtRatio(*subject, c.ratio), c.name));
}

// A case without a fifth value keeps the language GoldenCase itself starts with.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoldenTest,
    ::testing::Values(GoldenCase{"window_dark_1x", Subject::window, Look::dark, 1.0},
                      GoldenCase{"window_dark_2x", Subject::window, Look::dark, 2.0},
                      GoldenCase{"window_light_1x", Subject::window, Look::light, 1.0},
                      GoldenCase{"relaunch_dark_1x", Subject::relaunchBox, Look::dark, 1.0},
                      GoldenCase{"relaunch_dark_2x", Subject::relaunchBox, Look::dark, 2.0},
                      GoldenCase{"relaunch_light_1x", Subject::relaunchBox, Look::light, 1.0},
                      GoldenCase{"relaunch_english_1x", Subject::relaunchBox, Look::dark, 1.0,
                                 "en"},
                      GoldenCase{"window_english_2x", Subject::window, Look::dark, 2.0, "en"},
                      GoldenCase{"failure_dark_1x", Subject::failureBox, Look::dark, 1.0},
                      GoldenCase{"failure_english_2x", Subject::failureBox, Look::dark, 2.0, "en"}),
    test::goldenCaseName);

} // namespace
} // namespace nerim
