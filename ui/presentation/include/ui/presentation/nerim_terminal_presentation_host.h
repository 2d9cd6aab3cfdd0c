#pragma once

#include <QWidget>
#include <functional>

#include <ui/model/nerim_terminal_presentation_values.h>

namespace brisel {
class TerminalView;
}

namespace nerim {

// Hosts exactly one terminal view as its only child, kept at its own bounds, and reports its
// lifecycle (mounted, visible) to the owner each time it is recomputed: on parent change,
// show, hide, resize and the activation of its window. Mounted means it has a parent that is
// not a parking place (NerimTerminalParking); visible means mounted and shown on screen.
// While mounted, visible, in the active window and writable, it gives the view the focus
// unless the focus is already in the view (its find bar included) or in a shown field that
// takes typed text.
// Owning thread: the GUI thread. The host owns the view from construction on.
class NerimTerminalPresentationHost : public QWidget {
public:
    using Lifecycle = std::function<void(bool mounted, bool visible)>;

    NerimTerminalPresentationHost(brisel::TerminalView& content, Lifecycle lifecycle,
                                  QWidget* parent = nullptr);

    brisel::TerminalView& contentView() const { return content_; }
    bool isMounted() const;
    bool isContentVisible() const { return isMounted() && isVisible(); }

    // What the host last observed, with the lease its owner set.
    const NerimTerminalPresentationLifecycle& lifecycle() const { return lifecycle_; }
    // Takes effect at the next recomputation.
    void setInputLease(NerimTerminalInputLease lease) { lifecycle_.inputLease = lease; }
    // Recomputes the lifecycle, tells the owner (changed or not) and takes the focus if due.
    void refreshLifecycle();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void takeFocusIfDue();

    brisel::TerminalView& content_;
    Lifecycle lifecycleChanged_;
    NerimTerminalPresentationLifecycle lifecycle_;
};

// A hidden place in a window where hosts wait, unmounted, while the pane that shows them is
// rebuilt: they stay in their window (a GPU view keeps its GL context) and are never
// destroyed. On its own end it lets its hosts go (they belong to their owners).
class NerimTerminalParking : public QWidget {
public:
    explicit NerimTerminalParking(QWidget* window);
    ~NerimTerminalParking() override;
    NerimTerminalParking(const NerimTerminalParking&) = delete;
    NerimTerminalParking& operator=(const NerimTerminalParking&) = delete;

    void park(NerimTerminalPresentationHost& host);
};

// Lets every host among the widget's direct children go without destroying them.
void releasePresentationHosts(QWidget& parent);

// After the user chose a page (again): the terminal shown in it takes the focus as its host's
// rule allows, also when the page was already shown and nothing else changed.
void focusShownTerminal(QWidget& page);

} // namespace nerim
