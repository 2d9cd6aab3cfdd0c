#pragma once

// The parts of a remote files pane, found by the object names the pane gives them, as a user's
// tool would find them: the pane keeps its widgets to itself.

#include <QDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ui/files/views/nerim_file_preview_dialog.h>
#include <ui/files/views/nerim_file_tree_list.h>
#include <ui/files/views/nerim_remote_files_view.h>
#include <ui/files/views/nerim_remote_text_viewer.h>

#include "../../ui/files/views/src/nerim_files_banner.h"
#include "../../ui/files/views/src/nerim_git_status_content.h"

namespace nerim {

// The part named `name`, or none.
template <class T = QWidget>
T* findPanePart(const QWidget& pane, const char* name) {
    return dynamic_cast<T*>(pane.findChild<QWidget*>(QString::fromLatin1(name)));
}

// The part named `name`; a missing one fails the test where it is asked for.
template <class T = QWidget>
T& panePart(const QWidget& pane, const char* name) {
    auto* part = findPanePart<T>(pane, name);
    if (part == nullptr) {
        ADD_FAILURE() << "the pane has no " << name;
        throw std::runtime_error(std::string("the pane has no ") + name);
    }
    return *part;
}

// The trail's folder buttons, root first.
inline std::vector<QPushButton*> paneBreadcrumbButtons(const QWidget& pane) {
    std::vector<QPushButton*> buttons;
    for (auto* child : panePart<QScrollArea>(pane, "breadcrumbArea")
                           .widget()
                           ->findChildren<QPushButton*>(QStringLiteral("breadcrumb"),
                                                        Qt::FindDirectChildrenOnly)) {
        buttons.push_back(child);
    }
    return buttons;
}

// The open files' tabs in order, and the tab of one path.
inline std::vector<QWidget*> paneTabs(const QWidget& pane) {
    std::vector<QWidget*> tabs;
    for (auto* child :
         panePart<QScrollArea>(pane, "tabStrip")
             .widget()
             ->findChildren<QWidget*>(QStringLiteral("openFileTab"), Qt::FindDirectChildrenOnly)) {
        tabs.push_back(child);
    }
    return tabs;
}
inline QWidget* paneTabFor(const QWidget& pane, const std::string& path) {
    for (auto* tab : paneTabs(pane)) {
        if (tab->property("nerimTabPath").toString().toStdString() == path) {
            return tab;
        }
    }
    return nullptr;
}

// The dialog the pane shows (new folder, rename, delete, import), or none.
inline QDialog* paneOpenDialog(const QWidget& pane) {
    for (const char* name :
         {"newFolderAlert", "renameAlert", "deleteConfirmation", "fileImporter"}) {
        for (auto* dialog : pane.findChildren<QDialog*>(QString::fromLatin1(name))) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
    }
    return nullptr;
}

// The preview the pane shows, or none.
inline NerimFilePreviewDialog* panePreviewDialog(const QWidget& pane) {
    for (auto* dialog : pane.findChildren<QDialog*>(QStringLiteral("filePreview"))) {
        if (dialog->isVisible()) {
            return dynamic_cast<NerimFilePreviewDialog*>(dialog);
        }
    }
    return nullptr;
}

} // namespace nerim
