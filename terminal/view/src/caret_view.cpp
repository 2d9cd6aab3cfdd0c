// The caret's state, blink and drawing.
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include <terminal/render/painter_custom_glyphs.h>
#include <terminal/render/painter_text.h>
#include <terminal/text/cell_text.h>
#include <terminal/view/caret_view.h>
#include <terminal/view/terminal_view.h>

namespace brisel {

namespace {

bool isBlinking(CursorStyle style) {
    return style == CursorStyle::blinkBlock || style == CursorStyle::blinkUnderline ||
           style == CursorStyle::blinkBar;
}

} // namespace

CaretView::CaretView(TerminalView* terminal, CursorStyle style)
    : QWidget(terminal), style(style), terminal_(terminal) {
    // The caret lies over the cell as a child widget, so mouse events have to pass through to the
    // terminal. Without a system background the row beneath stays visible wherever the caret
    // paints nothing, for example beside the bar.
    setObjectName(QStringLiteral("CaretView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    defaultCaretColor = palette().color(QPalette::Highlight);
    caretColor = defaultCaretColor;
}

// Starts slowly and ends fast, so a blinking caret lingers near its starting opacity before it
// fades.
QEasingCurve CaretView::easeIn() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    return curve;
}

// Slow at both ends and symmetric: half the duration gives a progress of 0.5, hence an opacity of
// 0.5 during a blink.
QEasingCurve CaretView::easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

bool CaretView::effectiveFocus() const {
    // The condition is tracksFocus and terminal_ together. If either is missing the caret counts
    // as focused, which gives it the filled shape and lets it blink.
    return tracksFocus && terminal_ ? terminal_->hasFocus() : true;
}

void CaretView::setCharacter(const CharData& cell) {
    // A width of 0 still counts as one column, so the glyph is never fitted into nothing.
    glyphColumnWidth_ = std::max<int>(cell.width, 1);
    std::u32string text = U" ";
    powerlineCodePoint_.reset();
    if (terminal_) {
        const bool hiddenBlink =
            cell.attribute.style.contains(CharacterStyle::blink) && !terminal_->textBlinkVisible();
        // While blinking text is in its hidden phase the caret keeps the plain space, so the glyph
        // doesn't show through a block caret when the row itself hides it.
        if (!hiddenBlink) {
            // The sign is tested before the cast, because a negative code would turn into a huge
            // unsigned code point.
            if (cell.code > 0 && isSolidPowerlineSeparator(static_cast<std::uint32_t>(cell.code))) {
                powerlineCodePoint_ = static_cast<std::uint32_t>(cell.code);
            }
            if (cell.code != 0) {
                text = terminal_->emulator().characterForCode(cell.code);
            }
        }
        // The row's own rule, so that a block caret never changes the glyph under it.
        text_ = cellDrawText(text);
        textStyle_ = terminal_->textLayout().styles().textAttributes(
            cell.attribute, terminal_->effectiveCaretColor(), terminal_->effectiveCaretTextColor(),
            terminal_->emulator().screen());
    } else {
        text_ = std::u16string(1, u' ');
        textStyle_ = CellStyle{};
    }
    update();
}

void CaretView::setBlinkTiming(int durationMs, const QEasingCurve& easing) {
    // At least 1 ms. A running animation has already taken over the old duration and curve, so it
    // is rebuilt; otherwise the values wait for the next start.
    blinkDurationMs_ = std::max(durationMs, 1);
    blinkEasing_ = easing;
    if (blink_ != nullptr) {
        setBlinking(true);
    }
}

// Each call drops the old animation and begins again at full opacity, so a caret stopped in
// mid-fade doesn't stay faint.
void CaretView::setBlinking(bool on) {
    if (blink_ != nullptr) {
        blink_->stop();
        // Deferred deletion keeps the object valid until control is back in the event loop, even
        // if this call came from one of its own signals.
        blink_->deleteLater();
        blink_ = nullptr;
    }
    opacity_ = 1;
    if (!on) {
        return;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): child: goes with the caret
    blink_ = new QVariantAnimation(this);
    blink_->setStartValue(1.0);
    blink_->setEndValue(0.0);
    // This is the length of one fade. Out and back takes twice as long: 500 ms gives a period of
    // one second.
    blink_->setDuration(blinkDurationMs_);
    blink_->setEasingCurve(blinkEasing_);
    QObject::connect(blink_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        opacity_ = v.toDouble();
        update();
    });
    // Forth and back without end: each fade turns the direction round.
    QVariantAnimation* animation = blink_;
    // The lambda captures the animation itself rather than reading blink_, which may be null or
    // point to a successor later. The direction must turn before start(), since a backward run
    // starts from the end value 0 and climbs to 1.
    QObject::connect(blink_, &QAbstractAnimation::finished, this, [animation] {
        animation->setDirection(animation->direction() == QAbstractAnimation::Forward
                                    ? QAbstractAnimation::Backward
                                    : QAbstractAnimation::Forward);
        animation->start();
    });
    blink_->start();
}

// A change of style, focus, visibility or blinkAllowed reaches the blink only when this runs.
void CaretView::updateAnimation() {
    const bool focus = effectiveFocus();
    // A hidden caret (the GPU path draws its own) would keep the animation's timer waking the
    // event loop at the display's rate for nothing.
    setBlinking(blinkAllowed && isBlinking(style) && focus && isVisible());
    update();
}

void CaretView::showEvent(QShowEvent*) {
    updateAnimation();
}

void CaretView::hideEvent(QHideEvent*) {
    setBlinking(false);
}

void CaretView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    drawCaret(painter, effectiveFocus());
}

// Draws nothing until setCharacter has supplied a text. The painter belongs to the caller, so each
// return after save() has to restore it. Opacity is set by paintEvent, not here.
void CaretView::drawCaret(QPainter& painter, bool focus) const {
    if (!text_ || !terminal_) {
        return;
    }
    painter.save();
    const QRectF bounds(0, 0, width(), height());
    painter.setClipRect(bounds, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor color = terminal_->effectiveCaretColor();
    if (!focus) {
        // A hollow box whose edges are 3 points wide inside the bounds.
        QPen pen(color, 3);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen straddles its path, so the inset is half its width: the left edge runs along 1.5
        // and covers 0 to 3.
        painter.drawRect(bounds.adjusted(1.5, 1.5, -1.5, -1.5));
        painter.restore();
        return;
    }
    switch (style) {
    case CursorStyle::blinkUnderline:
    case CursorStyle::steadyUnderline:
        painter.fillRect(QRectF(0, bounds.height() - 2, bounds.width(), 2), color);
        painter.restore();
        return;
    case CursorStyle::blinkBar:
    case CursorStyle::steadyBar:
        painter.fillRect(QRectF(0, 0, 2, bounds.height()), color);
        painter.restore();
        return;
    case CursorStyle::blinkBlock:
    case CursorStyle::steadyBlock:
        break;
    }
    painter.fillRect(bounds, color);
    const QColor textColor = terminal_->effectiveCaretTextColor();
    const double s = terminal_->backingScale();
    if (powerlineCodePoint_ && terminal_->customBlockGlyphs()) {
        if (s > 0) {
            // Grows the box outwards to whole device pixels: a width of 9 at scale 1.5 is 13.5
            // pixels, rounded up to 14, or about 9.33 points. The clip still cuts at the widget's
            // bounds.
            const QRectF snapped(
                QPointF(std::floor(bounds.left() * s) / s, std::floor(bounds.top() * s) / s),
                QPointF(std::ceil(bounds.right() * s) / s, std::ceil(bounds.bottom() * s) / s));
            // The strip is filled while antialiasing is still off, which keeps its edges hard;
            // only the path after it is smoothed.
            painter.fillRect(powerlineJoinStrip(*powerlineCodePoint_, snapped, s), textColor);
            painter.setRenderHint(QPainter::Antialiasing, true);
            QPainterPath path = powerlineSeparatorPath(*powerlineCodePoint_, snapped, s);
            path.setFillRule(Qt::WindingFill);
            painter.fillPath(path, textColor);
        }
        painter.restore();
        return;
    }
    const auto& cell = terminal_->cellDimension();
    const FontFacePtr& normal = terminal_->textLayout().fontSet().normal;
    // Without a cell size or a normal font the block stays bare.
    if (cell && normal) {
        RowGeometry row;
        row.cellWidth = cell->width;
        row.cellHeight = bounds.height();
        row.scale = s;
        // Rounded up to a whole point: a descent of 3.2 and a leading of 0.5 give 4.
        row.baselineOffset = std::ceil(normal->descent() + normal->leading());
        CellStyle style = textStyle_;
        // textStyle_ dates from the last setCharacter, so the current caret text colour replaces
        // its foreground at each draw.
        style.foreground = textColor;
        terminal_->painterText().drawFitted(painter, *text_, style, glyphColumnWidth_, 0, row,
                                            terminal_->textLayout().fontSmoothing());
    }
    painter.restore();
}

} // namespace brisel
