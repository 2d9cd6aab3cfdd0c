/*
 * Draws a small notice with a warning icon, an optional label, a text and an optional button on a
 * rounded translucent plate. The setters change the contents and resize the banner to fit, while
 * its position is left to the owner.
 */
#include "nerim_files_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <ui/nerim_palette.h>
#include <ui/nerim_plain_text.h>
#include <ui/nerim_symbol.h>
#include <ui/nerim_text_style.h>

namespace nerim {
namespace {

constexpr int plateRadius = 8;
constexpr int padding = 8;

} // namespace

NerimFilesBanner::NerimFilesBanner(NerimSymbols& symbols, int textLines, QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), text_(new QLabel(this)),
      button_(new QPushButton(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    const auto caption = nerimFont(NerimTextStyle::caption);
    auto* icon = new QLabel(this); // owned by the banner
    icon->setPixmap(symbols.pixmap("exclamationmark.triangle", NerimPalette::pending(), 12,
                                   devicePixelRatioF()));
    usePlainText(*label_);
    usePlainText(*text_);
    label_->setFont(caption);
    text_->setFont(caption);
    // A multi-line text wraps within 420 pixels and is capped at `textLines` lines: with a line
    // spacing of 15, three lines give 45 pixels. A single line gets neither limit.
    text_->setWordWrap(textLines > 1);
    if (textLines > 1) {
        text_->setMaximumHeight(text_->fontMetrics().lineSpacing() * textLines);
        text_->setMaximumWidth(420);
    }
    button_->setFont(caption);
    button_->hide();
    connect(button_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function would throw.
        if (action_) {
            action_();
        }
    });
    auto* row = new QHBoxLayout(this);
    // The padding inside the plate plus the padding outside it.
    row->setContentsMargins(2 * padding, 2 * padding, 2 * padding, 2 * padding);
    row->setSpacing(6);
    row->addWidget(icon);
    row->addWidget(label_);
    row->addWidget(text_, 1);
    row->addWidget(button_);
}

void NerimFilesBanner::setTexts(const QString& label, const QString& text) {
    label_->setText(label);
    // A hidden label takes no room in the row, nor the spacing beside it.
    label_->setVisible(!label.isEmpty());
    text_->setText(text);
    adjustSize();
}

// Replaces the previous action; an empty title hides the button.
void NerimFilesBanner::setButton(const QString& title, std::function<void()> action) {
    action_ = std::move(action);
    button_->setText(title);
    button_->setVisible(!title.isEmpty());
    adjustSize();
}

void NerimFilesBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    // The plate is inset by 8 on each side, so a 300 x 60 banner has a 284 x 44 plate. This must
    // agree with the layout's margins of 16, which leave 8 between the plate's edge and the
    // contents.
    plate.addRoundedRect(QRectF(rect()).adjusted(padding, padding, -padding, -padding), plateRadius,
                         plateRadius);
    // The regular material: a translucent fill over the pane.
    auto fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.86f);
    painter.fillPath(plate, fill);
    auto edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.12f);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(plate);
}

} // namespace nerim
