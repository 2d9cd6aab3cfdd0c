// The edit and find actions, their enabled state and the PRIMARY selection.
#include <QClipboard>
#include <QGuiApplication>

#include <terminal/view/terminal_edit_actions.h>
#include <terminal/view/terminal_view.h>

namespace brisel {
namespace {

struct CommandInfo {
    const char* text;
    QKeyCombination keys;
};

constexpr auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// The constructor casts a row's index to Command, so the rows must stand in the order of the
// enumerators: a row moved here alone would run another row's command.
constexpr std::array<CommandInfo, TerminalEditActions::commandCount> commands{{
    {"Copy", ctrlShift | Qt::Key_C},
    {"Paste", ctrlShift | Qt::Key_V},
    {"Select All", ctrlShift | Qt::Key_A},
    {"Find...", ctrlShift | Qt::Key_F},
    {"Find Next", ctrlShift | Qt::Key_G},
    {"Find Previous", ctrlShift | Qt::Key_H},
    {"Use Selection for Find", ctrlShift | Qt::Key_E},
}};

} // namespace

TerminalEditActions::TerminalEditActions(TerminalView& view) : view_(view) {
    for (std::size_t i = 0; i < commandCount; ++i) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a child of the view
        auto* action = new QAction(commands[i].text, &view);
        action->setShortcut(QKeySequence(commands[i].keys));
        // The shortcut works while the view or one of its child widgets has the focus, not in the
        // whole window.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        action->setProperty(menuProperty, true);
        const auto command = static_cast<Command>(i);
        // The connection lasts as long as the view and its action, yet the lambda holds this, so
        // this object must live for as long as an action can be triggered.
        QObject::connect(action, &QAction::triggered, &view, [this, command] { run(command); });
        view.addAction(action);
        actions_[i] = action;
    }
    // Must come after the loop, since it dereferences every entry of actions_.
    updateEnabled();
}

bool TerminalEditActions::enabled(Command command, bool selectionActive) {
    switch (command) {
    case Command::copy:
    case Command::useSelectionForFind:
        // These two work on the selected text; the others stay enabled whatever the state, Paste
        // included when the clipboard is empty.
        return selectionActive;
    default:
        return true;
    }
}

// Reads the selection afresh at each call and keeps no state of its own, so it has to be called
// again whenever the selection starts or ends.
void TerminalEditActions::updateEnabled() {
    const bool active = view_.selection().active();
    for (std::size_t i = 0; i < commandCount; ++i) {
        actions_[i]->setEnabled(enabled(static_cast<Command>(i), active));
    }
}

void TerminalEditActions::run(Command command) {
    switch (command) {
    case Command::copy:
        view_.copySelection();
        break;
    case Command::paste:
        view_.paste();
        break;
    case Command::selectAll:
        view_.selectAll();
        break;
    case Command::showFind:
        view_.showFindBar(true);
        break;
    case Command::findNext:
        view_.findFromBar(true);
        break;
    case Command::findPrevious:
        view_.findFromBar(false);
        break;
    case Command::useSelectionForFind:
        view_.useSelectionForFind();
        view_.showFindBar(true);
        break;
    }
}

void TerminalEditActions::publishPrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    SelectionService& selection = view_.selection();
    // An active selection may still have no range; returning then keeps empty text from replacing
    // what PRIMARY already holds.
    if (!clipboard->supportsSelection() || !selection.active() || !selection.hasSelectionRange()) {
        return;
    }
    clipboard->setText(QString::fromStdString(selection.selectedText()), QClipboard::Selection);
}

void TerminalEditActions::pastePrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) {
        return;
    }
    // The paste origin matters: by it TerminalKeyboardInput::insertCommittedText removes paste
    // markers and adds the brackets, which typed text does not get.
    view_.insertCommittedText(clipboard->text(QClipboard::Selection).toStdString(),
                              TextOrigin::paste);
}

} // namespace brisel
