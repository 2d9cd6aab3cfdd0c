#pragma once
// The small floating bar in which the user types a term for the terminal, steps to the next or
// previous match, toggles the three search options and closes the bar. It holds no search
// logic: every action goes out through a callback, which the view connects to its find
// operations. Return finds the next match, Shift+Return the previous one, Escape closes.
// Thread: the GUI thread.
#include <QFrame>
#include <functional>
#include <string>

#include <terminal/emulator/search_engine.h>

class QCheckBox;
class QLineEdit;
class QToolButton;

namespace brisel {

class TerminalFindBarView : public QFrame {
public:
    explicit TerminalFindBarView(QWidget* parent = nullptr);

    std::function<void(const std::string&)> onSearchChanged;
    std::function<void()> onFindNext;
    std::function<void()> onFindPrevious;
    std::function<void()> onClose;
    std::function<void(const SearchOptions&)> onOptionsChanged;

    QLineEdit& searchField() { return *searchField_; }
    QToolButton& previousButton() { return *previousButton_; }
    QToolButton& nextButton() { return *nextButton_; }
    QToolButton& closeButton() { return *closeButton_; }
    QCheckBox& caseSensitiveButton() { return *caseSensitiveButton_; }
    QCheckBox& regexButton() { return *regexButton_; }
    QCheckBox& wholeWordButton() { return *wholeWordButton_; }
    /// The options as the three check boxes show them.
    SearchOptions options() const;

    /// Widest the bar grows, and its distance from the top and right edges of the text.
    static constexpr int maximumWidth = 520;
    static constexpr int margin = 8;
    /// Places the bar in the top right corner of `area` (the parent's text area, left of its
    /// scroll bar).
    void place(const QRect& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* makeButton(const char* iconName, const char* fallbackSvg, const char* label);
    QCheckBox* makeOption(const char* title, const char* toolTip);
    void findFromField(bool shift);
    void optionChanged();

    QLineEdit* searchField_ = nullptr;         // child
    QToolButton* previousButton_ = nullptr;    // child
    QToolButton* nextButton_ = nullptr;        // child
    QToolButton* closeButton_ = nullptr;       // child
    QCheckBox* caseSensitiveButton_ = nullptr; // child
    QCheckBox* regexButton_ = nullptr;         // child
    QCheckBox* wholeWordButton_ = nullptr;     // child
};

} // namespace brisel
