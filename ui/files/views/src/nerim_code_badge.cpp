/*
 * Shows one of three states by hiding and showing children that are made once, in the constructor.
 * present() makes the switch: it picks the visible children, then sets margins, tooltip and the
 * badge's own visibility, and last fits the size. The plate is painted behind the children in
 * paintEvent().
 */
#include "nerim_code_badge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>

#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/nerim_text_style.h>

namespace nerim {
namespace {

constexpr int plateRadius = 8;
constexpr int captionIconSize = 12;

} // namespace

NerimCodeBadge::NerimCodeBadge(NerimSymbols& symbols, QWidget* parent)
    : QWidget(parent), busy_(new QProgressBar(this)), icon_(new QLabel(this)),
      label_(new QLabel(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // An empty range turns the bar into a busy indicator without a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(32, 6); // the small control size
    icon_->setPixmap(symbols.pixmap("exclamationmark.triangle", NerimPalette::pending(),
                                    captionIconSize, devicePixelRatioF()));
    label_->setFont(nerimFont(NerimTextStyle::caption));
    auto labelPalette = label_->palette();
    labelPalette.setColor(QPalette::WindowText, NerimPalette::pending());
    label_->setPalette(labelPalette);

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(4);
    layout->addWidget(busy_);
    layout->addWidget(icon_);
    layout->addWidget(label_);
    present(Mode::hidden);
}

void NerimCodeBadge::setCachedText(const std::string& text) {
    label_->setText(QString::fromStdString(text));
    // A hidden badge can wait, because present() fits the size whenever it shows one.
    if (isVisible()) {
        adjustSize();
    }
}

void NerimCodeBadge::present(Mode mode, const std::string& error) {
    mode_ = mode;
    busy_->setVisible(mode == Mode::busy);
    icon_->setVisible(mode == Mode::cached);
    label_->setVisible(mode == Mode::cached);
    // 10 around the spinner; 10 by 7 around the label.
    if (mode == Mode::busy) {
        layout()->setContentsMargins(10, 10, 10, 10);
    } else {
        layout()->setContentsMargins(10, 7, 10, 7);
    }
    setToolTip(mode == Mode::cached ? QString::fromStdString(error) : QString());
    setVisible(mode != Mode::hidden);
    // Must follow the changes above, as hidden children take no room: busy gives 32 + 20 = 52 wide
    // and 6 + 20 = 26 high.
    adjustSize();
}

void NerimCodeBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    // The half-pixel inset puts the middle of the 1-wide edge on pixel centres, which keeps the
    // straight sides sharp and the whole line inside the widget.
    plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), plateRadius, plateRadius);
    // A thin translucent material: the surface lightened, the code faintly through it.
    QColor fill = NerimPalette::sidebarBackground().lighter(135);
    fill.setAlphaF(0.82f);
    painter.fillPath(plate, fill);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.08f);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(plate);
}

} // namespace nerim
