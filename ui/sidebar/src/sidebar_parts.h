#pragma once
// The sidebar's small painted parts: the header badge and the "添加 Host" button.
#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <ui/nerim_symbol.h>

namespace nerim {

// 32 by 32: the accent gradient in a rounded square, the terminal symbol over it in white.
class SidebarBadge : public QWidget {
public:
    SidebarBadge(NerimSymbols& symbols, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NerimSymbols& symbols_;
};

// The plus symbol and the label in the accent colour, 13 px medium; Enter or Space presses it.
class SidebarAddButton : public QAbstractButton {
public:
    SidebarAddButton(NerimSymbols& symbols, QString label, QWidget* parent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFont labelFont() const;

    NerimSymbols& symbols_;
};

} // namespace nerim
