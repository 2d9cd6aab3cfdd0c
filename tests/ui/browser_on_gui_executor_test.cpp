#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <core/platform/task.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/gui_executor.h>

namespace nerim {
namespace {

// The browser model on the application's own executor, whose work always waits for the next
// turn of the Qt event loop: a directory task is registered in the turn that creates it, so a
// second load joins it. Pages come from the model's page loader (no server needed for this).
TEST(BrowserOnGuiExecutor, LoadsJoinAndRowsFollowTheListing) {
    int argc = 1;
    char name[9] = "ui_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication app(argc, argv);
    GuiContext gui;

    NerimHostProfile host;
    host.id = UUID::random();
    host.host = "127.0.0.1";
    host.port = 1;
    NerimHostWorkspaceServices services;
    services.mainExecutor = gui.executor();
    auto workspace = NerimHostWorkspace::make(host, std::move(services));

    auto requests = std::make_shared<int>(0);
    NerimRemoteFileBrowserModel::PageLoader loader =
        [requests](std::string path, std::string,
                   std::uint32_t) -> asio::awaitable<NerimClient::FileListPage> {
        ++*requests;
        NerimClient::FileListPage page;
        for (const char* child : {"b", "a"}) {
            NerimRemoteFile file;
            file.path = path + "/" + child;
            file.nameBytes = child;
            file.kind = NerimRemoteFileKind::regular;
            page.entries.push_back(file);
        }
        page.nextCursor = "more";
        co_return page;
    };
    auto project = NerimRemoteProjectState::make(UUID::random(), "/r", "r");
    auto browser =
        NerimRemoteFileBrowserModel::make(project, std::make_shared<NerimRemoteDirectoryBudget>(),
                                          {}, {}, loader, {gui.executor(), nullptr, nullptr, {}});

    int ended = 0;
    const auto load = [&]() -> asio::awaitable<void> {
        co_await browser->loadDirectory("/r", workspace, false);
        EXPECT_TRUE(gui.isGuiThread());
        ++ended;
    };
    Task<void>::spawn(gui.executor(), load);
    Task<void>::spawn(gui.executor(), load);

    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ended == 2) {
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(10'000, [] { QCoreApplication::quit(); });
    poll.start();
    QCoreApplication::exec();

    ASSERT_EQ(ended, 2);
    EXPECT_EQ(*requests, 1);
    std::vector<NerimRemoteFileBrowserModel::TreeItem> rows;
    browser->appendTreeItems("/r", 0, rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, "/r/a");
    EXPECT_EQ(rows[1].path, "/r/b");
    EXPECT_EQ(rows[2].kind, NerimRemoteFileBrowserModel::TreeItem::Kind::loadMore);
    EXPECT_EQ(rows[2].directory(), "/r");
    browser->retire();
}

} // namespace
} // namespace nerim
