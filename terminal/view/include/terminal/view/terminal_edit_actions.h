#pragma once
// The terminal view's Edit and Find commands as actions with their shortcuts (Ctrl+Shift with
// C copy, V paste, A select all, F show find, G find next, H find previous, E use selection
// for find), enabled as the selection allows, and the X11 PRIMARY selection: text selected with
// the mouse becomes it, a middle click pastes it.
// Thread: the GUI thread.
#include <QAction>
#include <array>

namespace brisel {

class TerminalView;

class TerminalEditActions {
public:
    enum class Command : std::uint8_t {
        copy,
        paste,
        selectAll,
        showFind,
        findNext,
        findPrevious,
        useSelectionForFind
    };
    static constexpr std::size_t commandCount = 7;
    /// The dynamic property (true) by which the application's Edit menu lists a focused
    /// widget's own actions.
    static constexpr const char* menuProperty = "nerimEditAction";

    /// The actions are children of the view, active while it or a child has the focus.
    explicit TerminalEditActions(TerminalView& view);

    QAction& action(Command command) { return *actions_[static_cast<std::size_t>(command)]; }
    /// Copy and use-selection only with an active selection; the others always.
    static bool enabled(Command command, bool selectionActive);
    void updateEnabled();

    /// Makes the selected text the PRIMARY selection, where the platform has one.
    void publishPrimarySelection();
    /// Pastes the PRIMARY selection as the program asks for pastes.
    void pastePrimarySelection();

private:
    void run(Command command);

    TerminalView& view_;
    std::array<QAction*, commandCount> actions_{}; // children of the view
};

} // namespace brisel
