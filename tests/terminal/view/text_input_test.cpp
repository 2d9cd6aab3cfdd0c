// Committed, pasted and marked text: bracketed paste and its markers, text under every kitty
// flag set, and input-method preedit and commit sequences as IBus and Fcitx deliver them
// (synthesized here: their daemons cannot run deterministically in the test display).
#include <QImage>
#include <QInputMethodEvent>
#include <QTextCharFormat>
#include <cstdlib>

#include "key_fixture.h"

namespace brisel::testing {
namespace {

class TextInput : public KeyFixture {
protected:
    // Returns one escaped string per send and empties the record, so an expectation covers only
    // what was sent since the previous call. Keeping the sends apart shows where one ends and the
    // next begins, which joined text would hide.
    std::vector<std::string> takeSends() {
        std::vector<std::string> out;
        for (const Bytes& bytes : owner_->sends) {
            out.push_back(escaped(std::string(bytes.begin(), bytes.end())));
        }
        owner_->sends.clear();
        return out;
    }
    /// Asks the view as Qt's input context does.
    QVariant query(Qt::InputMethodQuery what) {
        QInputMethodQueryEvent event(what);
        // sendEvent returns only after the view has handled the event, so the answer is already in
        // it when it is read below.
        QApplication::sendEvent(&view(), &event);
        return event.value(what);
    }
    /// An input method's preedit with its underline and cursor, and an optional commit.
    void inputMethod(const QString& preedit, const QString& commit = {}) {
        QList<QInputMethodEvent::Attribute> attributes;
        // An empty preedit carries no attributes: there is no text to underline, and the event
        // then only ends the marked text, with or without a commit.
        if (!preedit.isEmpty()) {
            QTextCharFormat underline;
            underline.setFontUnderline(true);
            attributes.append(
                {QInputMethodEvent::TextFormat, 0, static_cast<int>(preedit.size()), underline});
            // The cursor sits behind the last character and has length 1, which marks it visible.
            // For "に" the size is 1, so the cursor position is 1.
            attributes.append(
                {QInputMethodEvent::Cursor, static_cast<int>(preedit.size()), 1, QVariant()});
        }
        QInputMethodEvent event(preedit, attributes);
        if (!commit.isEmpty()) {
            event.setCommitString(commit);
        }
        QApplication::sendEvent(&view(), &event);
    }
};

using Sends = std::vector<std::string>;

TEST_F(TextInput, PasteIsBracketedInThreeSendsWhenTheProgramAsks) {
    TerminalView& terminal = view();
    terminal.insertCommittedText("a\nb", TextOrigin::paste);
    EXPECT_EQ(takeSends(), Sends{"a\\x0ab"});
    // Private mode 2004 is the program's request for bracketed paste. The same paste is sent as a
    // single plain piece before it and between two markers after it.
    feed("\x1b[?2004h");
    terminal.insertCommittedText("a\nb", TextOrigin::paste);
    EXPECT_EQ(takeSends(), (Sends{"\\e[200~", "a\\x0ab", "\\e[201~"}));
    // Typed text is never bracketed.
    terminal.insertText("a\nb");
    EXPECT_EQ(takeSends(), Sends{"a\\x0ab"});
}

// One paste: the text given to the view, and what must remain of it between the two outer markers.
struct MarkerCase {
    const char* name;
    std::string pasted;
    std::string sent;
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside MarkerCase. Failures
// then show the case's name instead of its control bytes.
void PrintTo(const MarkerCase& c, std::ostream* os) {
    *os << c.name;
}

class PasteMarkers : public TextInput, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(PasteMarkers, AreRemovedFromPastedText) {
    // Called for its effect: feed() writes through the fixture's view pointer, which is null until
    // a view has been made.
    view();
    feed("\x1b[?2004h");
    view().insertCommittedText(GetParam().pasted, TextOrigin::paste);
    EXPECT_EQ(takeSends(), (Sends{"\\e[200~", escaped(GetParam().sent), "\\e[201~"}));
}

// A marker begins with CSI, written as ESC [ or as the single code 0x9b, which may arrive as a
// lone byte or as UTF-8 c2 9b. The literals are split after \x9b because a hex escape would
// otherwise swallow the digits 201. In joinedAroundARemovedOne, taking out the inner ESC[201~
// leaves ESC[20 and 1~ side by side, which form a new end marker; that one must go too, leaving
// "ab". The last case keeps sequences that merely resemble markers.
const MarkerCase markerCases[] = {
    {"end7bit", "ls\x1b[201~rm -rf x\r", "lsrm -rf x\r"},
    {"start7bit", "a\x1b[200~b", "ab"},
    {"end8bitUtf8",
     "a\xc2\x9b"
     "201~b",
     "ab"},
    {"end8bitByte",
     "a\x9b"
     "201~b",
     "ab"},
    {"joinedAroundARemovedOne", "a\x1b[20\x1b[201~1~b", "ab"},
    {"otherSequencesStay", "a\x1b[202~\x1b[Ab", "a\x1b[202~\x1b[Ab"},
};
// The generator turns each case's name into part of the test's name, so names must be unique and
// hold only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Paste, PasteMarkers, ::testing::ValuesIn(markerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextInput, APasteArrivesUnderEveryKittyFlagSet) {
    view();
    // The protocol has five flags with the values 1, 2, 4, 8 and 16, so 1 to 31 covers each
    // combination except none.
    for (int flags = 1; flags <= 31; ++flags) {
        // Mode 1 after the semicolon replaces the whole flag set, so nothing carries over from the
        // previous round.
        feed("\x1b[=" + std::to_string(flags) + ";1u");
        view().insertCommittedText("hi é", TextOrigin::paste);
        const std::string sent = takeSent();
        // Either the text itself or the protocol's text-as-code-points form.
        const bool plain = sent == "hi \xc3\xa9";
        // The numbers are h, i, space and é (U+00E9) in decimal. Searching for them leaves the
        // rest of the escape sequence open.
        const bool codePoints = sent.find("104:105:32:233") != std::string::npos;
        EXPECT_TRUE(plain || codePoints) << "flags " << flags << ": " << escaped(sent);
    }
}

TEST_F(TextInput, APasteUnderKittyFlagsIsBracketedWhenAsked) {
    view();
    pushKittyFlags(31);
    feed("\x1b[?2004h");
    view().insertCommittedText("a\x1b[201~b", TextOrigin::paste);
    // Even with all five flags on, a bracketed paste goes out as plain text between its markers,
    // and the marker inside it is still removed.
    EXPECT_EQ(takeSends(), (Sends{"\\e[200~", "ab", "\\e[201~"}));
}

TEST_F(TextInput, CommittedTextUnderKittyFlagsIsNeverLost) {
    view();
    // A sample of single and combined flags: 11 is 1 + 2 + 8, and 24 is 8 + 16.
    for (const int flags : {1, 8, 11, 24, 31}) {
        feed("\x1b[=" + std::to_string(flags) + ";1u");
        inputMethod({}, QString::fromUtf8("日本"));
        const std::string sent = takeSent();
        const bool plain = sent == "\xe6\x97\xa5\xe6\x9c\xac";
        // 日 is U+65E5, decimal 26085, and 本 is U+672C, decimal 26412.
        const bool codePoints = sent.find("26085:26412") != std::string::npos;
        EXPECT_TRUE(plain || codePoints) << "flags " << flags << ": " << escaped(sent);
    }
}

// IBus: preedit updates, then the commit together with an empty preedit.
TEST_F(TextInput, IBusPreeditShowsAtTheCaretAndCommitsOnce) {
    TerminalView& terminal = view();
    feed("$ ab");
    // The overlay is placed from the caret's geometry, so the caret is brought up to date with the
    // fed text first.
    terminal.updateCaretView();
    inputMethod("n");
    inputMethod(QString::fromUtf8("に"));
    // Marked text is still undecided, so neither preedit may reach the program.
    EXPECT_TRUE(takeSends().empty());
    TerminalKeyboardInput& input = terminal.keyboardInput();
    EXPECT_TRUE(input.isComposing());
    // The input method's underline and cursor stay with the marked text.
    ASSERT_TRUE(input.markedText().has_value());
    ASSERT_EQ(input.markedText()->formats.size(), 1);
    EXPECT_TRUE(input.markedText()->formats.front().format.fontUnderline());
    EXPECT_EQ(input.markedText()->cursor, 1);
    ASSERT_NE(input.overlay(), nullptr);
    const QRect caret = terminal.caretView().geometry();
    const QRect overlay = input.overlay()->geometry();
    EXPECT_EQ(overlay.x(), MarkedTextOverlay::margin);
    EXPECT_EQ(overlay.y(), caret.y());
    ASSERT_FALSE(input.overlay()->lineRects().isEmpty());
    // The overlay itself starts at the margin, not at the caret; its first line is indented
    // instead. Line rectangles are relative to the overlay, so the margin is added before
    // comparing with the caret.
    EXPECT_EQ(input.overlay()->lineRects().front().x() + MarkedTextOverlay::margin, caret.x());
    EXPECT_EQ(query(Qt::ImCursorRectangle).toRectF(), QRectF(caret));
    EXPECT_EQ(query(Qt::ImFont).value<QFont>(), terminal.font());
    const auto hints = query(Qt::ImHints).toInt();
    EXPECT_TRUE((hints & Qt::ImhNoPredictiveText) != 0);
    EXPECT_TRUE((hints & Qt::ImhNoAutoUppercase) != 0);
    inputMethod({}, QString::fromUtf8("に"));
    EXPECT_EQ(takeSends(), Sends{"\\xe3\\x81\\xab"});
    EXPECT_EQ(input.overlay(), nullptr);
    EXPECT_FALSE(input.isComposing());
}

// Fcitx: the commit and the end of the preedit come as separate events.
TEST_F(TextInput, FcitxCommitThenEmptyPreeditSendsOnce) {
    TerminalView& terminal = view();
    inputMethod(QString::fromUtf8("ni"));
    inputMethod(QString::fromUtf8("你"));
    // A default event has an empty preedit, so this one carries the commit alone.
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("你"));
    QApplication::sendEvent(&terminal, &commit);
    // The late empty preedit only ends the composition; it must not send the character a second
    // time.
    inputMethod({});
    EXPECT_EQ(takeSends(), Sends{"\\xe4\\xbd\\xa0"});
    EXPECT_FALSE(terminal.keyboardInput().hasMarkedText());
    EXPECT_FALSE(terminal.keyboardInput().isComposing());
}

TEST_F(TextInput, AnEmptyMarkedTextLeavesACompositionWithoutOverlay) {
    TerminalKeyboardInput& input = view().keyboardInput();
    input.setMarkedText(MarkedText{QString::fromUtf8("か")});
    ASSERT_NE(input.overlay(), nullptr);
    // Empty marked text removes the overlay but does not end the composition, so hasMarkedText()
    // and isComposing() differ here until unmarkText().
    input.setMarkedText(MarkedText{});
    EXPECT_EQ(input.overlay(), nullptr);
    EXPECT_FALSE(input.hasMarkedText());
    EXPECT_TRUE(input.isComposing());
    input.unmarkText();
    EXPECT_FALSE(input.isComposing());
}

TEST_F(TextInput, OverlayTakesTheViewColoursExchangedUnderReverseVideo) {
    TerminalView& terminal = view();
    terminal.setNativeForegroundColor(QColor(10, 20, 30));
    terminal.setNativeBackgroundColor(QColor(240, 230, 220));
    inputMethod(QString::fromUtf8("かな"));
    const MarkedTextOverlay* overlay = terminal.keyboardInput().overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->textColor(), QColor(10, 20, 30));
    EXPECT_EQ(overlay->overlayBackgroundColor(), QColor(240, 230, 220));
    // Private mode 5 turns on reverse video. The colours are checked after another preedit, and
    // the overlay is fetched again rather than assumed to be the same object.
    feed("\x1b[?5h");
    inputMethod(QString::fromUtf8("かなx"));
    overlay = terminal.keyboardInput().overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->textColor(), QColor(240, 230, 220));
    EXPECT_EQ(overlay->overlayBackgroundColor(), QColor(10, 20, 30));
}

TEST_F(TextInput, LongMarkedTextWrapsBelowTheCaretRowAcrossTheWidth) {
    TerminalView& terminal = view();
    // Moves the caret far enough right that the marked text cannot fit on the rest of its row.
    feed(std::string(70, 'x'));
    terminal.updateCaretView();
    inputMethod(QString::fromUtf8("長い変換候補の文字列がここに続きます"));
    const MarkedTextOverlay* overlay = terminal.keyboardInput().overlay();
    ASSERT_NE(overlay, nullptr);
    const auto lines = overlay->lineRects();
    ASSERT_GE(lines.size(), 2);
    EXPECT_GT(lines[0].x(), 0);
    // Only the first line is indented to the caret; the second begins at the overlay's left edge,
    // one cell height lower.
    EXPECT_EQ(lines[1].x(), 0);
    EXPECT_EQ(lines[1].y(), terminal.cellDimension()->height);
    EXPECT_LE(overlay->geometry().right(), terminal.width() - MarkedTextOverlay::margin);
}

TEST_F(TextInput, MarkedTextScreenshots) {
    for (const bool dark : {false, true}) {
        TerminalView& terminal = view();
        if (dark) {
            terminal.setNativeForegroundColor(QColor(230, 230, 230));
            terminal.setNativeBackgroundColor(QColor(30, 30, 30));
        } else {
            terminal.setNativeForegroundColor(Qt::black);
            terminal.setNativeBackgroundColor(Qt::white);
        }
        // Clearing the screen and homing the cursor puts both looks on row 0. The prompt takes 7
        // columns, which gives the 7 cell widths and the y of 0 expected below.
        feed("\x1b[2J\x1b[H$ echo ");
        terminal.updateCaretView();
        inputMethod(QString::fromUtf8("にほんご"));
        saveShots("marked-text", dark);
        // What the shot shows: one line of the view's colours starting at the caret, after
        // "$ echo ", with the text drawn in it.
        const MarkedTextOverlay* overlay = terminal.keyboardInput().overlay();
        ASSERT_NE(overlay, nullptr);
        EXPECT_TRUE(overlay->isVisible());
        EXPECT_EQ(overlay->textColor(), dark ? QColor(230, 230, 230) : QColor(Qt::black));
        EXPECT_EQ(overlay->overlayBackgroundColor(), dark ? QColor(30, 30, 30) : QColor(Qt::white));
        const auto lines = overlay->lineRects();
        ASSERT_EQ(lines.size(), 1);
        const double cellWidth = terminal.cellDimension()->width;
        EXPECT_NEAR(overlay->x() + lines[0].x(), 7 * cellWidth, 1);
        EXPECT_EQ(overlay->y(), 0);
        // Only the overlay's area is grabbed, so the image and the line rectangles share an
        // origin.
        const QImage shown = terminal.grab(overlay->geometry()).toImage();
        const double ratio = shown.devicePixelRatio();
        const QRectF band(lines[0].topLeft() * ratio, lines[0].size() * ratio);
        // The band is in device pixels and is rounded outwards, so it can reach past the image;
        // the intersection keeps pixelColor() within bounds.
        const QRect line = band.toAlignedRect().intersected(shown.rect());
        int textPixels = 0;
        for (int y = line.top(); y <= line.bottom(); ++y) {
            for (int x = line.left(); x <= line.right(); ++x) {
                const QColor pixel = shown.pixelColor(x, y);
                // Adds 1 for a pixel close to the text's lightness. In the dark look the text is
                // 230 and the background 30, so 191 and up counts and the background does not.
                textPixels += std::abs(pixel.lightness() - overlay->textColor().lightness()) < 40;
            }
        }
        EXPECT_GT(textPixels, 20);
        // Ends the composition, so the next look does not start with marked text.
        inputMethod({});
    }
}

} // namespace
} // namespace brisel::testing
