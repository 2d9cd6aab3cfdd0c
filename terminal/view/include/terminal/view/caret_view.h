#pragma once
// The caret on the CPU drawing path: a child of the terminal view over the cursor cell,
// transparent for the mouse, named "CaretView" so that owners find it. It keeps what the caret
// shows (style, colours, the character under a block caret) and blinks by animating its
// opacity; `drawCaret` paints it.
//
// Thread: the GUI thread.
#include <QColor>
#include <QEasingCurve>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include <terminal/emulator/terminal_options.h>
#include <terminal/model/char_data.h>
#include <terminal/text/cell_style.h>

class QPainter;

namespace brisel {

class TerminalView;

class CaretView : public QWidget {
public:
    static constexpr int blinkDurationMs = 700;

    CaretView(TerminalView* terminal, CursorStyle style);

    CursorStyle style = CursorStyle::blinkBlock;
    QColor defaultCaretColor;
    QColor caretColor;
    std::optional<QColor> defaultCaretTextColor;
    std::optional<QColor> caretTextColor;
    /// The view's focus flag as last set; the drawing asks the view.
    bool focused = false;
    /// Off: the caret always behaves as focused.
    bool tracksFocus = true;
    /// Off: the caret never blinks (owners turn it off while their view is off screen).
    bool blinkAllowed = true;

    /// Columns of the character under the caret (at least 1).
    int glyphColumnWidth() const { return glyphColumnWidth_; }
    /// A solid powerline separator under the caret.
    const std::optional<std::uint32_t>& powerlineCodePoint() const { return powerlineCodePoint_; }
    /// The character drawn under a block caret; none before the first cell.
    const std::optional<std::u16string>& text() const { return text_; }

    /// Takes the cell under the cursor: its width, its text (a space while blinking text is
    /// hidden) and the caret's attributes for it.
    void setCharacter(const CharData& cell);
    /// Starts the blink for a focused blinking style while allowed and shown, otherwise stops it
    /// at full opacity. Hiding the caret stops it; showing it again starts it over.
    void updateAnimation();
    /// The blink's running animation, if any.
    const QVariantAnimation* blinkAnimation() const { return blink_; }
    double opacity() const { return opacity_; }
    /// One fade's duration and easing (0.7 s ease-in by default).
    void setBlinkTiming(int durationMs, const QEasingCurve& easing);
    int blinkDuration() const { return blinkDurationMs_; }
    const QEasingCurve& blinkEasing() const { return blinkEasing_; }
    /// Core Animation's ease-in and ease-in-out timing curves.
    static QEasingCurve easeIn();
    static QEasingCurve easeInOut();

    /// Draws the caret into `painter` over (0, 0, width, height).
    void drawCaret(QPainter& painter, bool focused) const;
    /// The focus the drawing uses: the view's when tracking it, else true.
    bool effectiveFocus() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setBlinking(bool on);

    QPointer<TerminalView> terminal_;
    int glyphColumnWidth_ = 1;
    std::optional<std::uint32_t> powerlineCodePoint_;
    std::optional<std::u16string> text_;
    CellStyle textStyle_;
    QVariantAnimation* blink_ = nullptr; // child while blinking
    double opacity_ = 1;
    int blinkDurationMs_ = blinkDurationMs;
    QEasingCurve blinkEasing_ = easeIn();
};

} // namespace brisel
