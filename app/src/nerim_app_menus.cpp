/*
 * Builds the window's menus and keeps Edit in step with the focus. A focusChanged handler
 * remembers the last widget focused inside the window, and aboutToShow refills Edit for that
 * widget just before it opens. The refill takes the widget's own marked actions, else makes
 * actions for a line edit or plain text edit, else three disabled ones. Fixed titles are set by
 * retranslate, which has to run again after the language has changed.
 */
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>

#include <app/nerim_app_menus.h>
#include <ui/nerim_command_shortcuts.h>

namespace nerim {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The first table entry for the command wins; a command without an entry gives an empty sequence,
// which leaves its action without a key.
QKeySequence keysOf(NerimCommand command) {
    for (const auto& shortcut : nerimCommandShortcuts()) {
        if (shortcut.command == command) {
            return QKeySequence(shortcut.keys);
        }
    }
    return {};
}

// The title with the field's own key shown beside it; the key stays the field's (binding it
// here as well would make it ambiguous).
QString withKeyHint(const QString& title, QKeySequence::StandardKey key) {
    // QMenu draws the part after the tab in its shortcut column, so the hint looks like a bound
    // key without being one.
    return title + QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
}

// Menu bar and menus are left out because opening Edit can move the focus to them, which would
// replace the field Edit is meant for. A null widget is refused too, so the last field stays
// remembered when the focus leaves the application.
bool isInside(QWidget* widget, QMainWindow& window) {
    return widget != nullptr && widget->window() == &window &&
           qobject_cast<QMenuBar*>(widget) == nullptr && qobject_cast<QMenu*>(widget) == nullptr;
}

} // namespace

NerimAppMenus::NerimAppMenus(QMainWindow& window, const NerimLocalization& localization,
                             NerimMenuActions actions)
    : window_(window), localization_(localization),
      applicationMenu_(window.menuBar()->addMenu(QString())),
      editMenu_(window.menuBar()->addMenu(QString())),
      reload_(new QAction(&window)), // parent-owned, like every QAction of the window
      quit_(new QAction(&window)), sidebar_(new QAction(&window)) {
    reload_->setShortcut(keysOf(NerimCommand::reload));
    quit_->setShortcut(keysOf(NerimCommand::quit));
    sidebar_->setShortcut(keysOf(NerimCommand::toggleSidebar));
    for (auto* action : {reload_, quit_}) {
        action->setShortcutContext(Qt::WindowShortcut);
        action->setMenuRole(QAction::NoRole);
    }
    // The sidebar toggle has no menu: it lives on the window so that its key works; the root
    // view connects to it.
    sidebar_->setShortcutContext(Qt::WindowShortcut);
    window.addAction(sidebar_);
    QObject::connect(reload_, &QAction::triggered, &window, [reload = actions.reload] {
        if (reload) {
            reload();
        }
    });
    QObject::connect(quit_, &QAction::triggered, &window, [quit = actions.quit] {
        if (quit) {
            quit();
        }
    });

    applicationMenu_->addAction(reload_);
    applicationMenu_->addSeparator();
    applicationMenu_->addAction(quit_);

    // The connection lasts as long as the window, not this object, so the window must be destroyed
    // before the menus.
    QObject::connect(qApp, &QApplication::focusChanged, &window, [this](QWidget*, QWidget* now) {
        if (isInside(now, window_)) {
            lastFocus_ = now;
        }
    });
    QObject::connect(editMenu_, &QMenu::aboutToShow, &window, [this] { rebuildEditMenu(); });
    retranslate();
    // Nothing is remembered yet, so this first fill gives the three disabled items.
    rebuildEditMenu();
}

// Items already in Edit keep their old text here; they get the new language at the next refill.
void NerimAppMenus::retranslate() {
    applicationMenu_->setTitle(QStringLiteral("Nerim Shell"));
    editMenu_->setTitle(qt(localization_.text("编辑")));
    // A window command, named the same in every language.
    reload_->setText(QStringLiteral("Reload Nerim Shell"));
    quit_->setText(qt(localization_.text("退出 Nerim Shell")));
    sidebar_->setText(qt(localization_.text("显示或隐藏边栏")));
}

void NerimAppMenus::rebuildEditMenu() {
    for (auto* action : editMenu_->actions()) {
        editMenu_->removeAction(action);
        // Items made by a former refill have the menu as parent and are deleted. A focused view's
        // own actions have another parent and are only taken out, since the view still uses them.
        if (action->parent() == editMenu_) {
            action->deleteLater();
        }
    }
    // Null when no widget was remembered or the remembered one has been destroyed; the casts below
    // then fail and the disabled items are added.
    QWidget* focus = lastFocus_;
    if (focus != nullptr) {
        bool any = false;
        for (auto* action : focus->actions()) {
            // An action without the property gives an invalid QVariant, which reads as false.
            if (action->property(editActionProperty).toBool()) {
                editMenu_->addAction(action);
                any = true;
            }
        }
        if (any) {
            return;
        }
    }
    auto add = [this](const std::string& title, QKeySequence::StandardKey hint, bool enabled,
                      std::function<void()> run) {
        auto* action = editMenu_->addAction(withKeyHint(qt(title), hint));
        // The state is a snapshot from the time of the refill, which is why Edit is filled again
        // before each opening.
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, editMenu_, std::move(run));
    };
    if (auto* field = qobject_cast<QLineEdit*>(focus)) {
        // The field can be destroyed while the item still exists, so the handlers check a QPointer
        // before they call it.
        QPointer<QLineEdit> target(field);
        // Every echo mode but Normal counts as secret: a password field with text selected gets
        // Copy disabled, while Paste still depends only on read-only.
        bool secret = field->echoMode() != QLineEdit::Normal;
        add(localization_.text("拷贝"), QKeySequence::Copy, field->hasSelectedText() && !secret,
            [target] {
                if (target) {
                    target->copy();
                }
            });
        add(localization_.text("粘贴"), QKeySequence::Paste, !field->isReadOnly(), [target] {
            if (target) {
                target->paste();
            }
        });
        add(localization_.text("全选"), QKeySequence::SelectAll, !field->text().isEmpty(),
            [target] {
                if (target) {
                    target->selectAll();
                }
            });
        // Without this return the three disabled items would follow the ones just added.
        return;
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
        QPointer<QPlainTextEdit> target(text);
        add(localization_.text("拷贝"), QKeySequence::Copy, text->textCursor().hasSelection(),
            [target] {
                if (target) {
                    target->copy();
                }
            });
        add(localization_.text("粘贴"), QKeySequence::Paste, !text->isReadOnly(), [target] {
            if (target) {
                target->paste();
            }
        });
        // Enabled for an empty text too, unlike in a line edit.
        add(localization_.text("全选"), QKeySequence::SelectAll, true, [target] {
            if (target) {
                target->selectAll();
            }
        });
        return;
    }
    // Nothing to edit has the focus: the items are there, disabled.
    add(localization_.text("拷贝"), QKeySequence::Copy, false, [] {});
    add(localization_.text("粘贴"), QKeySequence::Paste, false, [] {});
    add(localization_.text("全选"), QKeySequence::SelectAll, false, [] {});
}

} // namespace nerim
