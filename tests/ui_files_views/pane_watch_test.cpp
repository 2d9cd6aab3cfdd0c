// The files pane keeping up with the server: edits and new or removed entries made on the Nerim
// test server (its real inotify watches, over real QUIC) reach the open viewer and the tree
// without a click, within two seconds.
#include <fstream>

#include <ui/files/views/nerim_remote_code_view.h>
#include <ui/files/views/nerim_remote_text_viewer.h>

#include "../../ui/files/views/src/nerim_files_banner.h"
#include "tree_fixture.h"

namespace nerim::testing {
namespace {

using test::WatchSupport;

constexpr int keepUpMilliseconds = 2000;

class PaneWatch : public FileTreeFixture {
protected:
    // The viewer's whole text, as a user would copy it.
    static std::string shownText(NerimRemoteFilesView& pane) {
        auto* viewer = findPanePart<NerimRemoteTextViewer>(pane, "textViewer");
        if (viewer == nullptr || viewer->page() != NerimRemoteTextViewer::Page::code) {
            return {};
        }
        auto& code = viewer->codeView();
        code.selectAll();
        auto text = code.selectedText();
        code.clearSelection();
        return text;
    }
    // Waits for `done` from now, at most the time the pane has to keep up.
    static bool keptUp(const std::function<bool()>& done) {
        return waitFor(done, keepUpMilliseconds);
    }
    static void append(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::app) << text;
    }
};

// Servers that watch only the paths asked and servers that watch whole trees: either way an
// edit on the server shows in the open viewer.
class EditsOnTheServer : public PaneWatch, public ::testing::WithParamInterface<WatchSupport> {};

TEST_P(EditsOnTheServer, ReachTheOpenViewer) {
    test::NerimTestServerConfig config;
    config.watchSupport = GetParam();
    startHost(std::move(config));
    const auto path = openFile("notes.txt", "first\n");
    auto& pane = showPane();
    ASSERT_TRUE(waitFor([&] { return shownText(pane) == "first\n"; }));
    ASSERT_TRUE(server->waitForWatches(1));
    ASSERT_TRUE(waitForQuietTree(pane));

    append(served("proj/notes.txt"), "second\n");
    EXPECT_TRUE(keptUp([&] { return shownText(pane) == "first\nsecond\n"; })) << shownText(pane);
    // Again: the watch goes on after its first batch.
    append(served("proj/notes.txt"), "third\n");
    EXPECT_TRUE(keptUp([&] { return shownText(pane) == "first\nsecond\nthird\n"; }))
        << shownText(pane);
    EXPECT_EQ(path, "/proj/notes.txt");
}

INSTANTIATE_TEST_SUITE_P(Servers, EditsOnTheServer,
                         ::testing::Values(WatchSupport::events, WatchSupport::recursiveEvents),
                         [](const auto& info) {
                             return info.param == WatchSupport::events ? "PathWatches"
                                                                       : "TreeWatches";
                         });

// Entries made and removed on the server show in the tree: in the project's root, in a folder
// that existed when the watch began, and in one made after it.
TEST_F(PaneWatch, EntriesMadeAndRemovedOnTheServerShowInTheTree) {
    test::NerimTestServerConfig config;
    config.watchSupport = WatchSupport::recursiveEvents;
    startHost(std::move(config));
    std::filesystem::create_directories(served("proj/old"));
    writeFile(served("proj/kept.txt"), "k");
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, "/proj/kept.txt"));
    ASSERT_TRUE(server->waitForWatches(1));
    ASSERT_TRUE(waitForQuietTree(pane));

    writeFile(served("proj/made.txt"), "m");
    EXPECT_TRUE(keptUp([&] { return rowOf(pane, "/proj/made.txt") >= 0; }));
    std::filesystem::remove(served("proj/kept.txt"));
    EXPECT_TRUE(keptUp([&] { return rowOf(pane, "/proj/kept.txt") < 0; }));

    clickRow(pane, rowOf(pane, "/proj/old"));
    ASSERT_TRUE(waitFor([&] { return pane.model()->childrenByDirectory().contains("/proj/old"); }));
    writeFile(served("proj/old/inside.txt"), "i");
    EXPECT_TRUE(keptUp([&] { return rowOf(pane, "/proj/old/inside.txt") >= 0; }));

    std::filesystem::create_directories(served("proj/fresh"));
    ASSERT_TRUE(keptUp([&] { return rowOf(pane, "/proj/fresh") >= 0; }));
    clickRow(pane, rowOf(pane, "/proj/fresh"));
    ASSERT_TRUE(
        waitFor([&] { return pane.model()->childrenByDirectory().contains("/proj/fresh"); }));
    writeFile(served("proj/fresh/late.txt"), "l");
    EXPECT_TRUE(keptUp([&] { return rowOf(pane, "/proj/fresh/late.txt") >= 0; }));
    EXPECT_FALSE(panePart<NerimFilesBanner>(pane, "errorBanner").isVisible());
}

} // namespace
} // namespace nerim::testing
