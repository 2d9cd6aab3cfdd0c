#pragma once
// Small drawing pieces the workspace sheets share: translucent colours, rounded panels,
// symbols at the painter's own pixel ratio and a busy indicator.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QWidget>
#include <string>

#include <ui/nerim_symbol.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim::sheet {

// The monospaced design of the application font at `pixelSize`.
QFont monospaceFont(int pixelSize, QFont::Weight weight);
// `font` at `weight`.
QFont weighted(QFont font, QFont::Weight weight);
// Plain text in `font` and `color`.
QLabel* textLabel(const QString& text, const QFont& font, QColor color, QWidget* parent);

// A rounded rectangle filled and outlined (one logical pixel) behind its children.
class RoundedPanel : public QWidget {
public:
    RoundedPanel(qreal radius, QColor fill, QColor outline, QWidget* parent = nullptr);
    void setColors(QColor fill, QColor outline);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    QColor fill_;
    QColor outline_;
};

// One symbol in one colour, square, drawn for the pixel ratio of whatever it paints on.
class SymbolView : public QWidget {
public:
    SymbolView(NerimSymbols& symbols, std::string name, QColor color, int size,
               QWidget* parent = nullptr);
    void setSymbol(std::string name, QColor color);
    const std::string& symbolName() const { return name_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NerimSymbols& symbols_;
    std::string name_;
    QColor color_;
    int size_;
};

// A small spinning arc in the text colour.
class BusyIndicator : public QWidget {
public:
    explicit BusyIndicator(int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int angle_ = 0;
    QTimer timer_;
};

} // namespace nerim::sheet
