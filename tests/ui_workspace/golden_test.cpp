/*
 * Renders the trust and rename sheets in fixed states and compares each with a stored image. A
 * case picks the subject, look, pixel ratio and language; the test sets look and language first,
 * builds the sheet, opens it and grabs it once it is exposed.
 */
#include <QTest>

#include <support/golden_case.h>
#include <ui/workspace/nerim_host_trust_sheet.h>
#include <ui/workspace/nerim_project_rename_sheet.h>

#include "sheet_fixture.h"

namespace nerim {
namespace {

using test::Look;
using test::SheetFixture;

// The copied subject shows the same fingerprints as change, but with one card already marked as
// copied.
enum class Subject { firstContact, change, threeRecorded, copied, rename };

using GoldenCase = test::GoldenCase<Subject>;

class SheetGolden : public SheetFixture, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(SheetGolden, LooksAsCommitted) {
    const auto& c = GetParam();
    useLook(c.look);
    // Replaces the zh-Hans stored by SetUp, before the sheet takes its texts from localization_.
    defaults_->setValue("nerim.app-language.v1", c.language);
    const std::string presented = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
    // Stays empty for a first contact, which has nothing to compare the presented fingerprint
    // with.
    std::vector<std::string> recorded;
    if (c.subject == Subject::change || c.subject == Subject::copied) {
        recorded = {"SHA256:2jmj7l5rSw0yVb/vlWAYkK/YBwk7+O2R9BHgsBmC3qI"};
    }
    if (c.subject == Subject::threeRecorded) {
        recorded = {"SHA256:2jmj7l5rSw0yVb/vlWAYkK/YBwk7+O2R9BHgsBmC3qI",
                    "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMbOnZQ1gfoE",
                    "a-fingerprint-recorded-without-the-usual-prefix-so-it-may-take-two-lines-of-"
                    "the-card"};
    }
    // Held as a QDialog so both kinds share the steps below. It is destroyed at the end of the
    // test, before TearDown destroys its parent window_.
    std::unique_ptr<QDialog> sheet;
    if (c.subject == Subject::rename) {
        sheet = std::make_unique<NerimProjectRenameSheet>(
            *localization_, "nerim-shell", [](std::string) {}, window_.get());
    } else {
        // The sheet needs accept and reject actions, but no case here answers it, so both finish
        // at once.
        NerimSheetAction none = []() -> asio::awaitable<void> { co_return; };
        sheet = std::make_unique<NerimHostTrustSheet>(
            context(), NerimHostTrustRequest("[build.example.net]:4433", recorded, presented), none,
            none, window_.get());
    }
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    if (c.subject == Subject::copied) {
        // The cast holds because copied took the trust branch above. The last card is the
        // presented fingerprint, after the recorded one.
        static_cast<NerimHostTrustSheet&>(*sheet).cards().back()->copyFingerprint();
    }
    // Leaves real time for repainting. The fake clock stands still, so the copy mark can't run out
    // before the grab.
    QTest::qWait(50);
    EXPECT_TRUE(test::widgetMatchesGoldenIn(*sheet, c.ratio, NERIM_UI_WORKSPACE_GOLDENS, c.name,
                                            "NERIM_SHEET_SCREENSHOTS"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetGolden,
    ::testing::Values(
        GoldenCase{"trust_first_contact_1x", Subject::firstContact, Look::dark, 1.0},
        GoldenCase{"trust_first_contact_1_5x", Subject::firstContact, Look::dark, 1.5},
        GoldenCase{"trust_first_contact_light_2x", Subject::firstContact, Look::light, 2.0},
        GoldenCase{"trust_change_1x", Subject::change, Look::dark, 1.0},
        GoldenCase{"trust_change_1_5x", Subject::change, Look::dark, 1.5},
        GoldenCase{"trust_change_english_2x", Subject::change, Look::dark, 2.0, "en"},
        GoldenCase{"trust_three_recorded_1x", Subject::threeRecorded, Look::dark, 1.0},
        GoldenCase{"trust_change_copied_2x", Subject::copied, Look::dark, 2.0},
        GoldenCase{"rename_dark_1x", Subject::rename, Look::dark, 1.0},
        GoldenCase{"rename_dark_1_5x", Subject::rename, Look::dark, 1.5},
        GoldenCase{"rename_light_2x", Subject::rename, Look::light, 2.0},
        GoldenCase{"rename_english_1x", Subject::rename, Look::dark, 1.0, "en"}),
    test::goldenCaseName);

} // namespace
} // namespace nerim
