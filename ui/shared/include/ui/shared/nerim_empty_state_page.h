#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace nerim {

// Fills `widget`'s background with `color` (a page's own colour, not the window's).
void nerimFillBackground(QWidget& widget, const QColor& color);

// The prominent look of a button: the accent colour behind light text.
void nerimMakeProminent(QPushButton& button);

// The page a screen shows while it has nothing to list: a symbol, a title, an optional
// description of at most a readable width, and one prominent default button that starts the
// first item. The owner sets the texts and the symbol (again on a language change) and
// connects `actionButton()`.
class NerimEmptyStatePage : public QWidget {
public:
    explicit NerimEmptyStatePage(const QColor& background, QWidget* parent = nullptr);

    void setSymbol(const QPixmap& symbol) { symbol_->setPixmap(symbol); }
    void setTitle(const QString& title) { title_->setText(title); }
    // An empty description hides its line.
    void setDescription(const QString& description);
    void setActionText(const QString& text);

    QLabel& titleLabel() const { return *title_; }
    QLabel& descriptionLabel() const { return *description_; }
    QPushButton& actionButton() const { return *action_; }

private:
    QLabel* symbol_;      // child of the page
    QLabel* title_;       // child of the page
    QLabel* description_; // child of the page
    QPushButton* action_; // child of the page
};

} // namespace nerim
