/*
 * Lays out a busy bar, a message and a cancel button in a row and paints the tinted strip behind
 * them. The owner pushes in the texts and the button's visibility; the strip doesn't handle the
 * button's click itself, but hands the button out for others to connect.
 */
#include "nerim_connection_status_strip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

NerimConnectionStatusStrip::NerimConnectionStatusStrip(QWidget* parent)
    : QWidget(parent),
      // All owned by the strip.
      busy_(new QProgressBar(this)), message_(new QLabel(this)), cancel_(new QPushButton(this)) {
    auto* layout = new QHBoxLayout(this); // owned by the strip
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(10);
    // An equal minimum and maximum of 0 puts QProgressBar into its busy state, with no percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(48, 8); // the small control size
    auto font = nerimFont(NerimTextStyle::callout, message_->font());
    font.setWeight(QFont::Medium);
    message_->setFont(font);
    // Without this QLabel guesses the format, and a message that looks like markup would be
    // rendered instead of shown as it is.
    message_->setTextFormat(Qt::PlainText);
    auto small = cancel_->font();
    small.setPixelSize(pixelSize(NerimTextStyle::subheadline));
    cancel_->setFont(small);
    // Reachable with Tab, but a click doesn't pull the focus away from the content.
    cancel_->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(busy_);
    layout->addWidget(message_);
    // A spacer of at least 12 keeps the button off the message.
    layout->addItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(cancel_);
}

void NerimConnectionStatusStrip::setMessage(const QString& message) {
    if (message_->text() != message) {
        message_->setText(message);
        setAccessibleName(message);
    }
}

void NerimConnectionStatusStrip::setCancelText(const QString& text) {
    if (cancel_->text() != text) {
        cancel_->setText(text);
    }
}

void NerimConnectionStatusStrip::setCancelShown(bool shown) {
    cancel_->setVisible(shown);
}

void NerimConnectionStatusStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The fill is translucent, so the background underneath shows through; the divider goes on
    // afterwards to lie over it.
    painter.fillRect(rect(), nerimWithOpacity(NerimPalette::accent(), 0.16));
    painter.fillRect(QRect(0, height() - 1, width(), 1),
                     nerimWithOpacity(nerimDividerColor(palette()), 0.3));
}

} // namespace nerim
