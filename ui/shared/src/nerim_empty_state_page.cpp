#include <QBoxLayout>
#include <QPalette>

#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_empty_state_page.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

namespace {

// A readable line length, centred, however wide the window.
constexpr int descriptionMaximumWidth = 480;
// Room around the button's label, as a prominent button has.
constexpr int actionLabelPadding = 32;

} // namespace

void nerimFillBackground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

void nerimMakeProminent(QPushButton& button) {
    QPalette prominent = button.palette();
    prominent.setColor(QPalette::Button, NerimPalette::accent());
    prominent.setColor(QPalette::ButtonText, Qt::white);
    button.setPalette(prominent);
}

// NOLINTBEGIN(cppcoreguidelines-owning-memory): the parts and layouts belong to the page
NerimEmptyStatePage::NerimEmptyStatePage(const QColor& background, QWidget* parent)
    : QWidget(parent), symbol_(new QLabel(this)), title_(new QLabel(this)),
      description_(new QLabel(this)), action_(new QPushButton(this)) {
    nerimFillBackground(*this, background);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    symbol_->setAlignment(Qt::AlignCenter);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(nerimFont(NerimTextStyle::title2));
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    description_->setMaximumWidth(descriptionMaximumWidth);
    QPalette secondary = description_->palette();
    secondary.setColor(QPalette::WindowText, nerimSecondaryColor(palette()));
    description_->setPalette(secondary);
    description_->hide();
    action_->setDefault(true);
    action_->setAutoDefault(true);
    nerimMakeProminent(*action_);
    layout->addWidget(symbol_);
    layout->addWidget(title_);
    // Centred between stretches rather than by alignment, which would give the label its
    // one-line height whatever it wraps to.
    auto* descriptionRow = new QHBoxLayout();
    descriptionRow->addStretch(1);
    descriptionRow->addWidget(description_, 100);
    descriptionRow->addStretch(1);
    layout->addLayout(descriptionRow);
    layout->addWidget(action_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}
// NOLINTEND(cppcoreguidelines-owning-memory)

void NerimEmptyStatePage::setDescription(const QString& description) {
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
}

void NerimEmptyStatePage::setActionText(const QString& text) {
    action_->setText(text);
    action_->setMinimumWidth(action_->fontMetrics().horizontalAdvance(text) + actionLabelPadding);
}

} // namespace nerim
