/*
 * Opens the host trust sheet as a real, active window and checks its wording, colours, focus
 * handling and the one answer it gives. The fixture's open() turns a list of recorded fingerprints
 * into a request, where an empty list is a first contact and a filled one a change. Its two
 * actions are coroutines that count into presses_ when they run, not when the button is pressed.
 * Tests therefore wait for the counters before reading them, or wait a moment before claiming that
 * nothing ran.
 */
#include <QLabel>
#include <QTest>
#include <ostream>
#include <vector>

#include <ui/workspace/nerim_host_trust_sheet.h>

#include "sheet_fixture.h"

namespace nerim {
namespace {

using test::SheetFixture;

// Shown by the server in every test. One variant also records it, to check that an equal recorded
// fingerprint still gives the change sheet.
const std::string presented = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";

struct VariantCase {
    // Also the suffix of the generated test name, so it must be unique and hold only letters,
    // digits or underscores.
    const char* name;
    std::vector<std::string> expected;
    bool change;
    std::vector<std::string> titles; // card titles as shown
    // Pairs with titles by index. The loop runs to titles.size(), so a shorter list here would be
    // read past its end.
    std::vector<QColor> colors;

    // GoogleTest finds this by argument-dependent lookup and prints the name for a parameter
    // instead of its raw bytes.
    friend void PrintTo(const VariantCase& c, std::ostream* out) { *out << c.name; }
};

// Counts the presses of each action.
struct Presses {
    int confirm = 0;
    int cancel = 0;
};

class TrustSheetTest : public SheetFixture {
protected:
    // Returns the sheet after waiting for it to be exposed and active. The waits use EXPECT
    // because ASSERT needs a function returning void, so a failed wait is recorded and the test
    // carries on.
    std::unique_ptr<NerimHostTrustSheet> open(std::vector<std::string> expected) {
        NerimHostTrustRequest request("[127.0.0.1]:4433", std::move(expected), presented);
        // A lambda coroutine reads its captures from the closure, not from its own frame, so the
        // closure must stay alive until the coroutine has used them.
        auto* presses = &presses_;
        NerimSheetAction confirm = [presses]() -> asio::awaitable<void> {
            ++presses->confirm;
            co_return;
        };
        NerimSheetAction cancel = [presses]() -> asio::awaitable<void> {
            ++presses->cancel;
            co_return;
        };
        auto sheet = std::make_unique<NerimHostTrustSheet>(context(), request, confirm, cancel,
                                                           window_.get());
        sheet->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        // Focus exists only in the active window; a loaded display activates it late.
        sheet->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        return sheet;
    }

    // The actions write here through a pointer. Loops that press a button or close the sheet reset
    // it, so that each round counts from zero.
    Presses presses_;
};

class TrustSheetVariants : public TrustSheetTest,
                           public ::testing::WithParamInterface<VariantCase> {};

TEST_P(TrustSheetVariants, FollowTheRecordedFingerprints) {
    const auto& c = GetParam();
    auto sheet = open(c.expected);
    EXPECT_EQ(sheet->windowTitle().toStdString(), c.change ? "服务器身份已更改" : "确认服务器身份");
    EXPECT_EQ(sheet->width(), 560);
    // The height is only bounded below, which lets the sheet grow with its cards; the minimum is
    // exact, 590 for a change and 500 for a first contact.
    EXPECT_GE(sheet->height(), c.change ? 590 : 500);
    EXPECT_EQ(sheet->minimumHeight(), c.change ? 590 : 500);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Stops the test on a mismatch, since the loop indexes the cards by the number of titles.
    ASSERT_EQ(sheet->cards().size(), c.titles.size());
    for (std::size_t i = 0; i < c.titles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sheet->cards()[i]->shownTitle().toStdString(), c.titles[i]);
        // No object name is given, so the label found first is taken for the title. A label placed
        // before it in the card would break the colour check.
        auto title = sheet->cards()[i]->findChild<QLabel*>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->palette().color(QPalette::WindowText), c.colors[i]);
    }
    // The presented fingerprint is always the last card.
    EXPECT_EQ(sheet->cards().back()->fingerprint(), presented);
    // The confirm button's text names the variant.
    EXPECT_EQ(sheet->confirmButton().accessibleName().toStdString(),
              c.change ? "已核验，更新并重连" : "信任并连接");
}

const QColor secondary = nerimDarkPalette().color(QPalette::PlaceholderText);

// A single recorded fingerprint has a title without a number, several are numbered from 1. With
// three recorded, four cards are expected: three in the secondary colour, then the new one in the
// pending colour.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustSheetVariants,
    ::testing::Values(VariantCase{"firstContact", {}, false, {"SHA-256"}, {NerimPalette::accent()}},
                      VariantCase{"oneRecorded",
                                  {"SHA256:old"},
                                  true,
                                  {"原指纹", "新指纹"},
                                  {secondary, NerimPalette::pending()}},
                      VariantCase{"recordedHoldsThePresented",
                                  {presented},
                                  true,
                                  {"原指纹", "新指纹"},
                                  {secondary, NerimPalette::pending()}},
                      VariantCase{"threeRecorded",
                                  {"SHA256:a", "SHA256:b", "SHA256:c"},
                                  true,
                                  {"原指纹 1", "原指纹 2", "原指纹 3", "新指纹"},
                                  {secondary, secondary, secondary, NerimPalette::pending()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrustSheetTest, TitlesAreUpperCasedAndEnglishTitlesLookedUp) {
    // Written before open(), so that the sheet is built in English. Two recorded fingerprints take
    // cards 0 and 1, which puts the new one at index 2.
    defaults_->setValue("nerim.app-language.v1", "en");
    auto sheet = open({"SHA256:a", "SHA256:b"});
    EXPECT_EQ(sheet->cards()[0]->shownTitle().toStdString(), "PREVIOUS FINGERPRINT 1");
    EXPECT_EQ(sheet->cards()[2]->shownTitle().toStdString(), "NEW FINGERPRINT");
    EXPECT_EQ(sheet->windowTitle().toStdString(), "The server's identity has changed");
}

TEST_F(TrustSheetTest, StaysDarkOnALightDesktop) {
    useLook(test::Look::light);
    auto sheet = open({});
    EXPECT_EQ(sheet->palette().color(QPalette::Window), NerimPalette::windowBackground());
    // The palette alone does not prove what is painted, so a pixel near the corner is compared
    // too. At ratio 1.0, image pixels match widget coordinates.
    const auto image = test::grabAtRatio(*sheet, 1.0);
    EXPECT_EQ(image.pixelColor(5, 5).rgb(), NerimPalette::windowBackground().rgb());
}

// Return must never answer: a dialog's push buttons would otherwise take it as a click of the
// confirm button, and a changed certificate would be accepted by a stray key.
TEST_F(TrustSheetTest, ReturnAnswersNothingWhereverTheFocusIs) {
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "change" : "first contact");
        auto sheet =
            open(change ? std::vector<std::string>{"SHA256:old"} : std::vector<std::string>{});
        // Qt makes push buttons inside a dialog auto-default unless told otherwise, so the flags
        // have to be cleared on each button.
        EXPECT_FALSE(sheet->confirmButton().isDefault());
        EXPECT_FALSE(sheet->confirmButton().autoDefault());
        EXPECT_FALSE(sheet->cancelButton().autoDefault());
        std::vector<QWidget*> visited;
        QWidget* start = QApplication::focusWidget();
        ASSERT_NE(start, nullptr);
        QWidget* focused = start;
        // Presses both keys at each stop, then tabs on until the focus is back at the start. The
        // limit of 20 stops ends the walk if the start is never reached again.
        do {
            visited.push_back(focused);
            for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
                QTest::keyClick(focused, key);
            }
            QTest::keyClick(sheet.get(), Qt::Key_Tab);
            focused = QApplication::focusWidget();
        } while (focused != start && visited.size() < 20);
        // Gives an action started by mistake time to run; read at once, the counters could still
        // be zero.
        QTest::qWait(20);
        EXPECT_EQ(presses_.confirm, 0);
        EXPECT_EQ(presses_.cancel, 0);
        EXPECT_FALSE(sheet->submitting());
        EXPECT_TRUE(sheet->isVisible());
        // Every button and the copy buttons were on the way.
        for (QWidget* button : {static_cast<QWidget*>(&sheet->confirmButton()),
                                static_cast<QWidget*>(&sheet->cancelButton()),
                                static_cast<QWidget*>(&sheet->cards().back()->copyButton())}) {
            EXPECT_NE(std::find(visited.begin(), visited.end(), button), visited.end());
        }
        EXPECT_FALSE(sheet->cards().back()->copied());
    }
}

TEST_F(TrustSheetTest, APressDisablesBothButtonsForGood) {
    for (bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirm" : "cancel");
        presses_ = {};
        auto sheet = open({"SHA256:old"});
        QTest::mouseClick(confirm ? &sheet->confirmButton() : &sheet->cancelButton(),
                          Qt::LeftButton);
        // Checked without waiting: the sheet must lock within the click itself, before the action
        // has run, or a second click could get in.
        EXPECT_TRUE(sheet->submitting());
        EXPECT_FALSE(sheet->confirmButton().isEnabled());
        EXPECT_FALSE(sheet->cancelButton().isEnabled());
        EXPECT_TRUE(sheet->showsBusyIndicator());
        // Waits for the sum, so a wrong action also ends the wait and then fails the next check
        // instead of timing out.
        ASSERT_TRUE(waitFor([&] { return presses_.confirm + presses_.cancel == 1; }));
        EXPECT_EQ(presses_.confirm, confirm ? 1 : 0);
        // The action has finished and nothing has removed the sheet: it stays disabled, and
        // Escape or a close gives no second answer.
        QTest::keyClick(sheet.get(), Qt::Key_Escape);
        sheet->close();
        QTest::qWait(20);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(sheet->confirmButton().isEnabled());
        EXPECT_EQ(presses_.confirm + presses_.cancel, 1);
    }
}

TEST_F(TrustSheetTest, KeyboardReachesBothAnswers) {
    for (bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirm" : "cancel");
        presses_ = {};
        auto sheet = open({});
        auto& button = confirm ? sheet->confirmButton() : sheet->cancelButton();
        // Ten Tabs at most; if the button was not reached by then, the assertion below fails
        // instead of the loop running on.
        for (int i = 0; i < 10 && QApplication::focusWidget() != &button; ++i) {
            QTest::keyClick(sheet.get(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), &button);
        // Space is the key that presses a focused button, as Return is kept without effect.
        QTest::keyClick(&button, Qt::Key_Space);
        ASSERT_TRUE(waitFor([&] { return presses_.confirm + presses_.cancel == 1; }));
        EXPECT_EQ(presses_.confirm, confirm ? 1 : 0);
    }
}

TEST_F(TrustSheetTest, EscapeAndCloseCancel) {
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "escape" : "close");
        presses_ = {};
        auto sheet = open({});
        if (escape) {
            QTest::keyClick(sheet.get(), Qt::Key_Escape);
        } else {
            sheet->close();
        }
        ASSERT_TRUE(waitFor([&] { return presses_.cancel == 1; }));
        // Without a button press, Escape or a close hides the sheet, whereas after a press they
        // leave it visible.
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(presses_.confirm, 0);
    }
}

} // namespace
} // namespace nerim
