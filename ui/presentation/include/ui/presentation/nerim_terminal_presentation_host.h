#pragma once

#include <QWidget>
#include <functional>

namespace brisel {
class TerminalView;
}

namespace nerim {

// Hosts exactly one terminal view as its only child, kept at its own bounds, and reports its
// lifecycle (mounted, visible) to the owner each time it is recomputed: on parent change,
// show, hide, resize and the activation of its window. Mounted means it has a parent;
// visible means mounted and shown on screen.
// Owning thread: the GUI thread. The host owns the view from construction on.
class NerimTerminalPresentationHost : public QWidget {
public:
    using Lifecycle = std::function<void(bool mounted, bool visible)>;

    NerimTerminalPresentationHost(brisel::TerminalView& content, Lifecycle lifecycle,
                                  QWidget* parent = nullptr);

    brisel::TerminalView& contentView() const { return content_; }
    bool isMounted() const { return parentWidget() != nullptr; }
    bool isContentVisible() const { return isMounted() && isVisible(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshLifecycle();

    brisel::TerminalView& content_;
    Lifecycle lifecycle_;
};

} // namespace nerim
