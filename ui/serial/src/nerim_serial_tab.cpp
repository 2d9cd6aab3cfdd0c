/*
 * Draws the tab of one serial session: a status dot and an elided title beside a close button. The
 * title and status are not copied here but read from the session at each paint, and the session's
 * signals only ask for a new layout and repaint. Clicks go to the two callbacks given at
 * construction, so the tab changes neither the selection nor the session itself. The session is
 * held by reference, so the tab must not be painted or measured once it is gone.
 */
#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <ui/nerim_palette.h>
#include <ui/serial/nerim_serial_session.h>
#include <ui/serial/nerim_serial_tab.h>
#include <ui/shared/nerim_bar_button.h>

namespace nerim {

namespace {

constexpr int dotSize = 6;
constexpr int dotSpacing = 8;

QFont tabFont(QFont font) {
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

// The dot and the title; the whole label area takes clicks.
class NerimSerialTab::SelectButton final : public QAbstractButton {
public:
    SelectButton(NerimSerialSession& session, QWidget* parent)
        : QAbstractButton(parent), session_(session) {
        setFont(tabFont(font()));
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(tabHeight);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        // The title's share stops at maximumTitleWidth, so a long title cannot widen the tab
        // without limit. A title 50 pixels wide asks for 6 + 8 + 50 + 2 = 66.
        const int title =
            std::min(fontMetrics().horizontalAdvance(session_.title()), maximumTitleWidth);
        return {dotSize + dotSpacing + title + 2, tabHeight};
    }
    // Leaves 24 pixels for the title, 38 in all, so a crowded row can squeeze the tab this far.
    QSize minimumSizeHint() const override { return {dotSize + dotSpacing + 24, tabHeight}; }

    // Works from the current width, not the size hint, so a squeezed tab shortens its title to
    // what fits; both ends of the title stay readable.
    QString shownTitle() const {
        return fontMetrics().elidedText(session_.title(), Qt::ElideMiddle,
                                        width() - dotSize - dotSpacing);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal centreY = tabHeight / 2.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(statusColor(session_.status(), palette()));
        painter.drawEllipse(QRectF(0, centreY - dotSize / 2.0, dotSize, dotSize));
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect text(dotSize + dotSpacing, 0, width() - dotSize - dotSpacing, tabHeight);
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shownTitle());
        if (hasFocus()) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }

private:
    NerimSerialSession& session_;
};

NerimSerialTab::NerimSerialTab(NerimSerialSession& session, NerimWidgetContext context,
                               std::function<void()> select, std::function<void()> close,
                               QWidget* parent)
    : QWidget(parent), session_(session), context_(context),
      // Both owned by this tab.
      selectButton_(new SelectButton(session, this)),
      close_(
          new NerimBarButton(context.symbols, QStringLiteral("xmark"), 9, {18, tabHeight}, this)) {
    setFixedHeight(tabHeight);
    // Maximum makes the size hint the upper limit: the tab may shrink but takes none of the row's
    // spare width.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    close_->setFocusPolicy(Qt::TabFocus);
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the tab
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(6);
    layout->addWidget(selectButton_);
    layout->addWidget(close_);
    QObject::connect(selectButton_, &QAbstractButton::clicked, this,
                     [select = std::move(select)] { select(); });
    QObject::connect(close_, &QAbstractButton::clicked, this,
                     [close = std::move(close)] { close(); });
    // A new title can change the size hint, so the layout is told too; the explicit repaint covers
    // changes that leave the size alone, such as a new dot colour.
    auto changed = [this] {
        selectButton_->updateGeometry();
        selectButton_->update();
    };
    titleSubscription_ = session_.changes().title.connect(changed);
    statusSubscription_ = session_.changes().status.connect(changed);
    retranslate();
}

QAbstractButton& NerimSerialTab::selectButton() const {
    return *selectButton_;
}

QAbstractButton& NerimSerialTab::closeButton() const {
    return *close_;
}

QString NerimSerialTab::shownTitle() const {
    return selectButton_->shownTitle();
}

void NerimSerialTab::setSelected(bool selected) {
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

QColor NerimSerialTab::statusColor(const QString& status, const QPalette& palette) {
    if (status == QLatin1String("connected")) {
        return NerimPalette::live();
    }
    if (status == QLatin1String("connecting")) {
        return NerimPalette::pending();
    }
    // Any status other than the two above, a closed or failed session's included, gets the neutral
    // colour.
    return nerimSecondaryColor(palette);
}

void NerimSerialTab::retranslate() {
    close_->setToolTip(QString::fromStdString(context_.localization.text("断开串口")));
    // The button shows only a symbol, so screen readers get the tooltip's text as its name.
    close_->setAccessibleName(close_->toolTip());
}

// A parent paints before its children, so the highlight lies behind the title and the close
// button.
void NerimSerialTab::paintEvent(QPaintEvent*) {
    if (selected_) {
        QPainter painter(this);
        paintBarHighlight(painter, rect());
    }
}

} // namespace nerim
