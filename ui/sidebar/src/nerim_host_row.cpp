/*
 * Paints a host as a tile, its name and a status or address line, and turns input into a button
 * click or a call to a stored handler. setValue() replaces the snapshot that the text getters, the
 * painting and the timer decision read. While that snapshot reports a connection in progress and
 * the row is visible, a timer advances the step that paintEvent() hands to the spinner.
 */
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>
#include <numbers>

#include <ui/nerim_palette.h>
#include <ui/shared/nerim_widget_context.h>
#include <ui/sidebar/nerim_sidebar_rows.h>

#include "sidebar_row_look.h"

namespace nerim {

namespace {

constexpr int spinnerSize = 10;
constexpr int spinnerSpacing = 5;
constexpr int spinnerSpokes = 8;

// An absent status counts as idle, and so does a status other than these two; the row then falls
// back to the address line.
bool inProgress(const std::optional<NerimWorkspaceStatus>& status) {
    return status && (std::holds_alternative<NerimWorkspaceConnecting>(*status) ||
                      std::holds_alternative<NerimWorkspaceReconnecting>(*status));
}

// The busy indicator: spokes around a centre, the leading one brightest.
void paintSpinner(QPainter& painter, QPointF centre, int step, const QColor& color) {
    // Saving and restoring undoes the translation, render hint and pen set here, so the caller can
    // go on drawing text in row coordinates.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    constexpr qreal inner = spinnerSize * 0.22;
    constexpr qreal outer = spinnerSize * 0.5;
    for (int spoke = 0; spoke < spinnerSpokes; ++spoke) {
        // Adding the spoke count keeps the remainder from going negative for a step from 0 to 7.
        // At step 2, spoke 2 has age 0 and opacity 1.0, spoke 1 has age 1 and about 0.89, and
        // spoke 3 has age 7 and 0.2.
        int age = (step - spoke + spinnerSpokes) % spinnerSpokes;
        QPen pen(nerimWithOpacity(color, 1.0 - 0.8 * age / (spinnerSpokes - 1)), 1.4);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        qreal angle = 2 * std::numbers::pi * spoke / spinnerSpokes;
        // Widget y grows downwards, so spoke 0 points up at (0, -1) and spoke 2 points right at
        // (1, 0); rising steps therefore turn clockwise.
        QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(direction * inner, direction * outer);
    }
    painter.restore();
}

} // namespace

// The localization is kept by reference and must outlive the row; the timer is a child of the row
// and is deleted with it.
NerimHostRow::NerimHostRow(const NerimLocalization& localization, QWidget* parent)
    : QAbstractButton(parent), localization_(localization), spinner_(new QTimer(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    spinner_->setInterval(100);
    QObject::connect(spinner_, &QTimer::timeout, this, [this] {
        // Wrapping keeps the step in the range paintSpinner() expects; a full turn takes 8 ticks
        // of 100 ms, or 0.8 s.
        spinnerStep_ = (spinnerStep_ + 1) % spinnerSpokes;
        update();
    });
}

NerimHostRow::~NerimHostRow() = default;

void NerimHostRow::setValue(const NerimHostRowValue& value) {
    if (value_ == value) {
        return;
    }
    // Stored first, because secondLine() and updateSpinner() below read value_ and not the
    // argument.
    value_ = value;
    setAccessibleName(QString::fromStdString(value_.host.name));
    setAccessibleDescription(secondLine());
    updateSpinner();
    update();
}

QString NerimHostRow::tileText() const {
    // The first character, not the first code unit: a name may begin outside the BMP.
    auto name = QString::fromStdString(value_.host.name);
    if (name.isEmpty()) {
        return {};
    }
    // "web" gives "W" from one code unit, while a surrogate pair takes two; the size check covers
    // a name that is a lone high surrogate.
    int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

QString NerimHostRow::secondLine() const {
    if (inProgress(value_.status)) {
        return QString::fromStdString(title(*value_.status, localization_));
    }
    return QString::fromStdString(nerimHostAddress(value_.host));
}

bool NerimHostRow::showsProgress() const {
    return inProgress(value_.status);
}

QSize NerimHostRow::sizeHint() const {
    return {200, sidebarRowHeight()};
}

QSize NerimHostRow::minimumSizeHint() const {
    return {80, sidebarRowHeight()};
}

void NerimHostRow::updateSpinner() {
    // A value can arrive while the row is hidden, so the show and hide events call this again and
    // a hidden row does not keep ticking.
    if (showsProgress() && isVisible()) {
        spinner_->start();
    } else {
        spinner_->stop();
    }
}

void NerimHostRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    bool selected = value_.selected;
    paintSidebarRowBackground(painter, rect(), selected, sidebarShowsFocus(*this));
    auto tile = paintSidebarTile(painter, rect(), selected);
    auto tileFont = sidebarTileFont(font());
    painter.setFont(tileFont);
    painter.setPen(sidebarTileForeground(palette(), selected));
    painter.drawText(tile, Qt::AlignCenter, tileText());

    auto titleFont = sidebarRowTitleFont(font());
    bool progress = showsProgress();
    auto secondFont = progress ? sidebarRowCaptionFont(font()) : sidebarRowAddressFont();
    auto lines = sidebarTextLines(rect(), titleFont, secondFont);
    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(lines.first, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(titleFont).elidedText(QString::fromStdString(value_.host.name),
                                                        Qt::ElideRight, lines.first.width()));

    auto second = lines.second;
    painter.setFont(secondFont);
    if (progress) {
        // With the line starting at x = 60, the spinner is centred at 65 and the text starts at
        // 75, after 10 pixels of spinner and 5 of gap. The elision below uses the narrowed width.
        paintSpinner(painter, QPointF(second.left() + spinnerSize / 2.0, second.center().y() + 0.5),
                     spinnerStep_, NerimPalette::accent());
        second.setLeft(second.left() + spinnerSize + spinnerSpacing);
        painter.setPen(NerimPalette::accent());
    } else {
        painter.setPen(nerimSecondaryColor(palette()));
    }
    painter.drawText(
        second, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(secondFont).elidedText(secondLine(), Qt::ElideRight, second.width()));
}

void NerimHostRow::keyPressEvent(QKeyEvent* event) {
    auto key = event->key();
    bool shiftF10 = key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (key == Qt::Key_Menu || shiftF10) {
        if (menuHandler_) {
            menuHandler_(mapToGlobal(rect().center()));
        }
        // Accepted even without a handler, so the key does not travel on to the parent widget.
        event->accept();
        return;
    }
    if (key == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        if (deleteHandler_) {
            deleteHandler_();
        }
        event->accept();
        return;
    }
    // The base button handles Space by itself but needs help with these two keys; click() emits
    // the same clicked signal as the mouse.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void NerimHostRow::contextMenuEvent(QContextMenuEvent* event) {
    if (menuHandler_) {
        // A request from the keyboard is not tied to the pointer, so the menu opens at the row's
        // centre, as it does in keyPressEvent().
        auto at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                              : mapToGlobal(rect().center());
        menuHandler_(at);
    }
    event->accept();
}

void NerimHostRow::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    updateSpinner();
}

void NerimHostRow::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    updateSpinner();
}

} // namespace nerim
