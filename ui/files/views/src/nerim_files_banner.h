#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace nerim {

class NerimSymbols;

// An overlay banner of the files pane: the warning sign with an optional heading (such as
// "显示缓存内容"), a text, and an optional button, on a translucent rounded plate. Owning
// thread: the GUI thread.
class NerimFilesBanner : public QWidget {
public:
    NerimFilesBanner(NerimSymbols& symbols, int textLines, QWidget* parent);

    // An empty label hides the heading.
    void setTexts(const QString& label, const QString& text);
    // An empty title hides the button.
    void setButton(const QString& title, std::function<void()> action);
    QLabel& heading() const { return *label_; }
    QLabel& text() const { return *text_; }
    QPushButton& button() const { return *button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    QLabel* text_;
    QPushButton* button_;
    std::function<void()> action_;
};

} // namespace nerim
