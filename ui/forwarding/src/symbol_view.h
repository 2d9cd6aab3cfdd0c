#pragma once

#include <QColor>
#include <QWidget>

#include <ui/nerim_symbol.h>

namespace nerim {

// One symbol drawn at the pixel ratio of whatever it is painted into, so screenshots at any
// ratio stay sharp. Owning thread: the GUI thread.
class SymbolView : public QWidget {

public:
    SymbolView(NerimSymbols& symbols, int size, QWidget* parent = nullptr);

    void setSymbol(const QString& name, const QColor& color);
    const QString& symbol() const { return name_; }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NerimSymbols& symbols_;
    int size_;
    QString name_;
    QColor color_;
};

} // namespace nerim
