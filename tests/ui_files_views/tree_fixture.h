#pragma once
// The files pane's tree over the real test server: helpers to hold listings on the server,
// find and click rows, and run Git in the served folder.
#include <QAbstractItemView>
#include <QMenu>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <ui/files/views/nerim_file_tree_list.h>

#include "../../ui/files/views/src/nerim_file_tree_delegate.h"
#include "../../ui/files/views/src/nerim_file_tree_rows.h"
#include "files_pane_fixture.h"
#include "listing_gate.h"

namespace nerim::testing {

class FileTreeFixture : public FilesPaneFixture {
protected:
    using Row = NerimFileTreeRows::Row;
    using Kind = NerimRemoteFileBrowserModel::TreeItem::Kind;

    void TearDown() override {
        gate_->open();
        FilesPaneFixture::TearDown();
    }

    // A server whose listings pass the gate.
    void startGatedHost(test::NerimTestServerConfig config = {}) {
        auto previous = config.replyOverride;
        config.replyOverride =
            [gate = gate_, previous](const v1::Request& request) -> std::optional<v1::Response> {
            gate->pass(request);
            return previous ? previous(request) : std::nullopt;
        };
        startHost(std::move(config));
    }

    // Waits until the pane's start-up work is done: the reload after connecting ends with the
    // Git status request, after the loaded folders were listed again (a load-more click would
    // join that listing).
    bool waitForQuietTree(NerimRemoteFilesView& pane) {
        return waitFor([&] {
            return requestsOf(C::kGitStatus) >= 1 && pane.model()->directoryTaskCount() == 0 &&
                   pane.model()->loadingDirectories().empty() && !pane.model()->loading();
        });
    }

    static NerimFileTreeList& tree(NerimRemoteFilesView& pane) {
        return panePart<NerimFileTreeList>(pane, "fileTree");
    }
    static int rowOf(NerimRemoteFilesView& pane, const std::string& path, Kind kind = Kind::file) {
        return tree(pane).rows().find({kind, path});
    }
    bool waitForRow(NerimRemoteFilesView& pane, const std::string& path, Kind kind = Kind::file) {
        return waitFor([&] { return rowOf(pane, path, kind) >= 0; });
    }
    static const Row& row(NerimRemoteFilesView& pane, int index) {
        return tree(pane).rows().row(index);
    }
    static QRect rowRect(NerimRemoteFilesView& pane, int index) {
        auto& list = tree(pane).list();
        return list.visualRect(list.model()->index(index, 0));
    }
    static void clickRow(NerimRemoteFilesView& pane, int index) {
        auto& list = tree(pane).list();
        list.scrollTo(list.model()->index(index, 0));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowRect(pane, index).center());
    }
    static void pressOnRow(NerimRemoteFilesView& pane, int index, Qt::Key key,
                           Qt::KeyboardModifiers modifiers = {}) {
        auto& list = tree(pane).list();
        list.setFocus();
        list.setCurrentIndex(list.model()->index(index, 0));
        QTest::keyClick(&list, key, modifiers);
    }
    static std::vector<std::string> menuTexts(QMenu& menu) {
        std::vector<std::string> texts;
        for (auto* action : menu.actions()) {
            texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        }
        return texts;
    }
    // Runs git in the served project folder; false when it failed.
    bool git(const std::string& arguments) {
        const auto command = "git -C '" + served("proj").string() +
                             "' -c user.name=t -c user.email=t@t -c init.defaultBranch=main " +
                             arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // The top row of the list, -1 when it shows none.
    static int topRow(NerimRemoteFilesView& pane) {
        auto& list = tree(pane).list();
        return list.indexAt(QPoint(NerimFileTreeDelegate::horizontalPadding + 1, 0)).row();
    }

    std::shared_ptr<ListingGate> gate_ = std::make_shared<ListingGate>();
};

} // namespace nerim::testing
