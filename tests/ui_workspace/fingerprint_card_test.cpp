/*
 * Drives the fingerprint card through its copy button and its text fitting. The copy tests put the
 * text on the clipboard, then move the fixture's fake clock to find the moment the mark clears,
 * 1500 ms after a copy. The clock may move only once the card's wait is registered as a sleeper,
 * so each such test waits for sleeperCount() first. The fit cases lay out texts at several widths
 * and compare line count, font size and content.
 */
#include <QClipboard>
#include <QTest>
#include <QVBoxLayout>

#include <ui/workspace/nerim_fingerprint_card.h>

#include "sheet_fixture.h"

namespace nerim {
namespace {

using namespace std::chrono_literals;
using test::SheetFixture;

const std::string fingerprint = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";

class FingerprintCardTest : public SheetFixture {
protected:
    // A card as wide as the trust sheet gives it.
    NerimFingerprintCard& show(std::string text, int width = 480) {
        // The parent window_ owns the card, so tests needn't delete it; one that does detaches it
        // from the parent, which avoids a second deletion.
        auto* card = new NerimFingerprintCard(context(), "SHA-256", std::move(text),
                                              NerimPalette::accent(), window_.get());
        card->setFixedWidth(width);
        card->adjustSize();
        card->show();
        // Runs the event loop briefly so that pending show and layout events are handled before a
        // test measures the card.
        QTest::qWait(10);
        return *card;
    }

    bool showsCopied(NerimFingerprintCard& card) {
        return card.copied() && card.copyButton().text() == QStringLiteral("已复制") &&
               card.copyButton().styleSheet().contains(NerimPalette::live().name());
    }

    bool showsCopy(NerimFingerprintCard& card) {
        return !card.copied() && card.copyButton().text() == QStringLiteral("复制");
    }
};

TEST_F(FingerprintCardTest, CopyPutsTheWholeFingerprintOnTheClipboardForAMark) {
    auto& card = show(fingerprint);
    ASSERT_TRUE(showsCopy(card));
    QTest::mouseClick(&card.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), fingerprint);
    EXPECT_TRUE(showsCopied(card));
    // Time must not move before this wait is registered, or its deadline would be counted from the
    // later time.
    ASSERT_TRUE(waitFor([&] { return clock_.sleeperCount() >= 1; }));
    clock_.advance(1499ms);
    // Real time for the event loop, so a mark that cleared a millisecond early would be noticed.
    QTest::qWait(30);
    EXPECT_TRUE(showsCopied(card));
    clock_.advance(1ms);
    EXPECT_TRUE(waitFor([&] { return showsCopy(card); }));
}

// The first copy, at 0, is due at 1500 ms and the second, at 1000, at 2500. The mark goes at 1000
// + 499 + 1 = 1500, although the second copy is then only 500 ms old.
TEST_F(FingerprintCardTest, TheEarliestOfTwoCopiesClearsTheMark) {
    auto& card = show(fingerprint);
    card.copyFingerprint();
    ASSERT_TRUE(waitFor([&] { return clock_.sleeperCount() >= 1; }));
    clock_.advance(1s);
    card.copyFingerprint();
    ASSERT_TRUE(waitFor([&] { return clock_.sleeperCount() >= 2; }));
    clock_.advance(499ms);
    QTest::qWait(30);
    EXPECT_TRUE(showsCopied(card));
    clock_.advance(1ms);
    EXPECT_TRUE(waitFor([&] { return showsCopy(card); }));
    // The second wait still runs out without changing anything more.
    EXPECT_EQ(clock_.sleeperCount(), 1u);
    clock_.advance(1s);
    QTest::qWait(30);
    EXPECT_TRUE(showsCopy(card));
}

TEST_F(FingerprintCardTest, SpaceOnTheFocusedButtonCopies) {
    auto& card = show(fingerprint);
    // Emptied first, so text left by something else can't satisfy the check below.
    QGuiApplication::clipboard()->clear();
    card.copyButton().setFocus();
    QTest::keyClick(&card.copyButton(), Qt::Key_Space);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), fingerprint);
    EXPECT_TRUE(card.copied());
}

TEST_F(FingerprintCardTest, ACardThatGoesBeforeItsMarkClearsIsLeftAlone) {
    auto* card = &show(fingerprint);
    card->copyFingerprint();
    ASSERT_TRUE(waitFor([&] { return clock_.sleeperCount() >= 1; }));
    delete card;
    // Passes the 1500 ms deadline with the card already deleted; the wait must still end, without
    // touching the card.
    clock_.advance(2s);
    QTest::qWait(30);
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

struct FitCase {
    const char* name;
    std::string fingerprint;
    int width;
    bool prefix;
    int maximumLines;
    // 13 × 0.66 = 8.58 gives 9 for prefixed texts, and 13 × 0.72 = 9.36 gives 10 for long
    // unprefixed ones.
    int smallestPixelSize; // 13 × 0.66 or 0.72, rounded up
    int largestPixelSize;

    friend void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }
};

class FingerprintFit : public FingerprintCardTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FingerprintFit, ShowsTheWholeTextWithinItsLinesAndScale) {
    const auto& c = GetParam();
    auto& card = show(c.fingerprint, c.width);
    EXPECT_EQ(card.prefixLabel() != nullptr, c.prefix);
    auto& label = card.fingerprintLabel();
    auto shown = label.text();
    const int lines = static_cast<int>(shown.count(QLatin1Char('\n'))) + 1;
    EXPECT_LE(lines, c.maximumLines);
    // Wrapping may add line breaks but must not drop or change a character, so the text is
    // compared without them.
    shown.remove(QLatin1Char('\n'));
    // The seven characters of "SHA256:" belong to the separate prefix label.
    const auto rest = c.prefix ? c.fingerprint.substr(7) : c.fingerprint;
    EXPECT_EQ(shown.toStdString(), rest);
    EXPECT_GE(label.font().pixelSize(), c.smallestPixelSize);
    EXPECT_LE(label.font().pixelSize(), c.largestPixelSize);
    EXPECT_TRUE(label.textInteractionFlags() & Qt::TextSelectableByMouse);
    // Each shown line fits the label, unless even the smallest size cannot hold it.
    if (label.font().pixelSize() > c.smallestPixelSize) {
        for (const auto& line : label.text().split(QLatin1Char('\n'))) {
            EXPECT_LE(QFontMetricsF(label.font()).horizontalAdvance(line),
                      label.contentsRect().width());
        }
    }
}

const std::string longBase64 =
    "q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5h6j7k8l9z0x1c2v3b4n5m6q7w8e9r0t1y2u3i4o5p6a7s8d9f0";

// Equal size bounds pin the font exactly, while a range such as 9 to 12 demands shrinking without
// fixing how far.
INSTANTIATE_TEST_SUITE_P(
    Cases, FingerprintFit,
    ::testing::Values(FitCase{"prefixedAtFullSize", fingerprint, 480, true, 1, 13, 13},
                      FitCase{"prefixedShrunk", fingerprint, 300, true, 1, 9, 12},
                      FitCase{"prefixedAtTheSmallestSize", fingerprint, 120, true, 1, 9, 9},
                      FitCase{"unprefixedShort", "MD5:ab:cd:ef", 480, false, 1, 13, 13},
                      FitCase{"unprefixedOnTwoLines", longBase64, 480, false, 2, 10, 13},
                      FitCase{"unprefixedAtTheSmallestSize", longBase64 + longBase64, 300, false, 2,
                              10, 10}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
