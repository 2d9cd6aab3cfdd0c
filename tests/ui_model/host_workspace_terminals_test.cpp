/*
 * Exercises the tab commands of a workspace connected to the test server: select, detach, rename,
 * close, claim input and terminate. The tests compare the workspace's tabs and lists with the
 * requests the server received and the attachments it still holds live. Where two commands must
 * overlap, together() starts both in one main-thread turn, and the second records whether the
 * first was still under way. serverTerminal() supplies a terminal that the server lists but no tab
 * shows, the starting point for tests that attach to an existing one.
 */
#include <atomic>

#include "workspace_fixture.h"

namespace nerim::testing {
namespace {

class Terminals : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        startServer();
        makeWorkspace();
        connectWorkspace();
    }

    // A terminal of the server without a tab here: made through the workspace, its tab closed.
    NerimTerminalSummary serverTerminal() {
        auto session = createTerminal();
        EXPECT_TRUE(session);
        // Passing false closes the tab without hiding the terminal; with true its id would land in
        // hiddenTerminalIDs and the terminal would not start out as an ordinary listed one.
        onMain([&] { return workspace->closeSession(session, false); });
        const auto id = session->id();
        return read([&] {
            for (const auto& terminal : workspace->remoteTerminals()) {
                if (terminal.id == id) {
                    return terminal;
                }
            }
            // ASSERT macros need a function returning void, so a missing entry is recorded as a
            // failure and an empty summary is returned.
            ADD_FAILURE() << "not listed";
            return NerimTerminalSummary{};
        });
    }

    std::vector<std::string> tabIDs() {
        // The ids are copied out within one main-thread turn, so the test thread never walks the
        // live session list.
        return read([&] {
            std::vector<std::string> ids;
            for (const auto& session : workspace->sessions()) {
                ids.push_back(session->id());
            }
            return ids;
        });
    }

    std::vector<std::string> visibleIDs() {
        return read([&] {
            std::vector<std::string> ids;
            for (const auto& terminal : workspace->visibleTerminals()) {
                ids.push_back(terminal.id);
            }
            return ids;
        });
    }

    // Searches every frame the server has received so far, not just recent ones. A test interested
    // in one step takes the count before it and compares the difference.
    std::vector<v1::Request> requests(v1::Request::CommandCase command) {
        std::vector<v1::Request> found;
        for (const auto& frame : server->receivedFrames()) {
            if (frame.message.has_request() && frame.message.request().command_case() == command) {
                found.push_back(frame.message.request());
            }
        }
        return found;
    }

    // Both started in one main-thread turn, so the second runs while the first waits.
    template <class A, class B>
    void together(A first, B second) {
        std::atomic<int> done{0};
        read([&] {
            start([&, first]() -> asio::awaitable<void> {
                co_await first();
                ++done;
            });
            start([&, second]() -> asio::awaitable<void> {
                // second() is called only once its own coroutine runs. Statements ahead of its
                // command, such as the reads of inFlight, therefore see the state the first
                // command left when it suspended.
                co_await second();
                ++done;
            });
        });
        ASSERT_TRUE(eventually([&] { return done.load() == 2; }));
    }
};

TEST_F(Terminals, SelectingTwiceWhileAttachingMakesOneAttachAndOneSelectedTab) {
    const auto terminal = serverTerminal();
    // Creating the terminal may already have sent attach requests, so the check below expects this
    // count plus one rather than exactly one.
    const auto attaches = requests(v1::Request::kAttach).size();
    bool inFlight = false;
    together([&] { return workspace->selectTerminal(terminal); },
             [&] {
                 // Proves the overlap. Without it the test would also pass if the first selection
                 // had finished and the second merely found its tab.
                 inFlight = workspace->isOpeningTerminal(terminal.id);
                 return workspace->selectTerminal(terminal);
             });
    EXPECT_TRUE(inFlight);
    EXPECT_EQ(requests(v1::Request::kAttach).size(), attaches + 1);
    EXPECT_EQ(tabIDs(), std::vector<std::string>{terminal.id});
    read([&] {
        EXPECT_EQ(workspace->selectedSessionID(), terminal.id);
        // Selecting a terminal that already exists opens it read-only; writing takes a separate
        // claim.
        EXPECT_TRUE(workspace->sessions().front()->readOnly());
        EXPECT_FALSE(workspace->isOpeningTerminal(terminal.id));
    });
}

TEST_F(Terminals, DetachDuringTheAttachCancelsItAndHidesTheTerminalUntilOpenedAgain) {
    const auto terminal = serverTerminal();
    bool inFlight = false;
    together([&] { return workspace->selectTerminal(terminal); },
             [&] {
                 inFlight = workspace->isOpeningTerminal(terminal.id);
                 return workspace->detachTerminal(terminal);
             });
    EXPECT_TRUE(inFlight);
    EXPECT_TRUE(tabIDs().empty());
    read([&] {
        EXPECT_TRUE(workspace->hiddenTerminalIDs().contains(terminal.id));
        EXPECT_FALSE(workspace->errorMessage());
    });
    const auto visible = visibleIDs();
    EXPECT_EQ(std::count(visible.begin(), visible.end(), terminal.id), 0);
    // The server still lists it; the returned attachment was cancelled.
    ASSERT_TRUE(eventually([&] {
        for (const auto& record : server->attachments()) {
            // Records stay in the list after their attachment has ended, so live is what counts,
            // not whether a record exists.
            if (record.terminalID == terminal.id && record.live) {
                return false;
            }
        }
        return true;
    }));

    // Selecting is what undoes the hiding: the id leaves the hidden set, and the terminal returns
    // at the front of the visible list because it has a tab again.
    onMain([&] { return workspace->selectTerminal(terminal); });
    EXPECT_EQ(tabIDs(), std::vector<std::string>{terminal.id});
    read([&] { EXPECT_FALSE(workspace->hiddenTerminalIDs().contains(terminal.id)); });
    EXPECT_EQ(visibleIDs().front(), terminal.id);
}

TEST_F(Terminals, ReconnectDuringTheAttachDropsItAndTheNextSelectionUsesTheNewClient) {
    const auto terminal = serverTerminal();
    bool inFlight = false;
    together([&] { return workspace->selectTerminal(terminal); },
             [&] {
                 inFlight = workspace->isOpeningTerminal(terminal.id);
                 // Recovery replaces the client while the attach still waits on the old one. The
                 // late result must not become a tab, nor its failure an error message.
                 return workspace->recoverConnection();
             });
    EXPECT_TRUE(inFlight);
    EXPECT_EQ(status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
    EXPECT_TRUE(tabIDs().empty());
    read([&] { EXPECT_FALSE(workspace->errorMessage()); });

    onMain([&] { return workspace->selectTerminal(terminal); });
    EXPECT_EQ(tabIDs(), std::vector<std::string>{terminal.id});
    const auto attachment = read([&] { return workspace->sessions().front()->attachment(); });
    const auto served = server->attachment(attachment->attachmentID());
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->live);
    // Connections are numbered from 0, so the newest is the count minus one. With one connect in
    // SetUp and one made by the recovery, the count is 2 and the attachment must sit on connection
    // 1.
    EXPECT_EQ(served->connection, server->quicRecord().connections - 1);
}

TEST_F(Terminals, RenamingToBlanksSendsAnEmptyNameAndClearsTheTabsName) {
    auto session = createTerminal();
    ASSERT_TRUE(session);
    const auto opened = session->terminal();
    // The name is trimmed at both ends before use, so the tab and the request both carry "build".
    onMain([&] { return workspace->renameTerminal(opened, "  build \n"); });
    EXPECT_EQ(read([&] { return session->customName(); }), std::optional<std::string>("build"));
    EXPECT_EQ(read([&] { return session->displayTitle(); }), "build");
    // Blanks trim to nothing. The request is still sent, with an empty name, and the tab's custom
    // name becomes nullopt rather than an empty string.
    onMain([&] { return workspace->renameTerminal(opened, "   "); });
    const auto renames = requests(v1::Request::kRenameTerminal);
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(renames[0].rename_terminal().name(), "build");
    EXPECT_EQ(renames[1].rename_terminal().name(), "");
    read([&] {
        EXPECT_FALSE(session->customName());
        // The tab keeps the summary it was opened with, listed first in place of the server's.
        const auto visible = workspace->visibleTerminals();
        ASSERT_FALSE(visible.empty());
        EXPECT_EQ(visible.front(), opened);
        // The server lists this id as well, so simply joining the tabs and the server's list would
        // count it twice.
        EXPECT_EQ(std::count_if(visible.begin(), visible.end(),
                                [&](const auto& terminal) { return terminal.id == opened.id; }),
                  1);
    });
}

TEST_F(Terminals, ClosingTheSelectedTabSelectsTheLastOneAndTheLastLeavesNone) {
    auto first = createTerminal();
    auto second = createTerminal();
    auto third = createTerminal();
    ASSERT_TRUE(first && second && third);
    onMain([&] { return workspace->selectTerminal(first->terminal()); });
    EXPECT_EQ(read([&] { return workspace->selectedSessionID(); }), first->id());
    // The tabs are first, second, third, and the selected first is closed. The selection jumps to
    // the last tab, third, and not to the neighbour second; true also hides the terminal.
    onMain([&] { return workspace->closeSession(first, true); });
    EXPECT_EQ(read([&] { return workspace->selectedSessionID(); }), third->id());
    read([&] { EXPECT_TRUE(workspace->hiddenTerminalIDs().contains(first->id())); });
    // second is not selected, so closing it leaves the selection on third.
    onMain([&] { return workspace->closeSession(second, false); });
    EXPECT_EQ(read([&] { return workspace->selectedSessionID(); }), third->id());
    onMain([&] { return workspace->closeSession(third, false); });
    EXPECT_EQ(read([&] { return workspace->selectedSessionID(); }), std::nullopt);
    // Detached at the server: no attachment of these terminals is live any more.
    ASSERT_TRUE(eventually([&] {
        for (const auto& record : server->attachments()) {
            if (record.live) {
                return false;
            }
        }
        return true;
    }));
}

TEST_F(Terminals, ClaimWhileClaimingSendsOneTakeoverAndTheTabBecomesWritable) {
    const auto terminal = serverTerminal();
    onMain([&] { return workspace->selectTerminal(terminal); });
    auto session = read([&] { return workspace->sessions().front(); });
    ASSERT_TRUE(read([&] { return session->readOnly(); }));
    const auto attaches = requests(v1::Request::kAttach).size();
    bool claiming = false;
    together([&] { return workspace->claimInput(session); },
             [&] {
                 claiming = session->claimingInput();
                 return workspace->claimInput(session);
             });
    EXPECT_TRUE(claiming);
    const auto sent = requests(v1::Request::kAttach);
    // A claim is a fresh attach with takeover set and read_only off. The second claim finds the
    // first in progress and returns without a request of its own.
    ASSERT_EQ(sent.size(), attaches + 1);
    EXPECT_TRUE(sent.back().attach().takeover());
    EXPECT_FALSE(sent.back().attach().read_only());
    read([&] {
        EXPECT_FALSE(session->readOnly());
        EXPECT_FALSE(session->claimingInput());
    });
    // The attachment id is read after the claim, so the lookup finds the attachment the tab uses
    // now and not the read-only one it began with.
    const auto served =
        server->attachment(read([&] { return session->attachment()->attachmentID(); }));
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->writable);
}

TEST_F(Terminals, TerminatingEndsTheTerminalAtTheServerAndClosesItsTab) {
    auto session = createTerminal();
    ASSERT_TRUE(session);
    const auto terminal = session->terminal();
    onMain([&] { return workspace->terminateTerminal(terminal); });
    // An exact count works here because nothing earlier in this test or in SetUp ends a terminal.
    ASSERT_EQ(requests(v1::Request::kClose).size(), 1u);
    EXPECT_TRUE(tabIDs().empty());
    const auto ids = server->terminalIDs();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), terminal.id), 0);
    // Tabs and the server's list both feed the visible list, so the terminal has to be gone from
    // each of them.
    const auto visible = visibleIDs();
    EXPECT_EQ(std::count(visible.begin(), visible.end(), terminal.id), 0);
}

TEST_F(Terminals, ReadOnlyInputWarningNamesTheTab) {
    auto session = createTerminal();
    ASSERT_TRUE(session);
    // Renamed first, so the warning has to use the tab's custom name instead of the one the
    // terminal was created with.
    onMain([&] { return workspace->renameTerminal(session->terminal(), "logs"); });
    read([&] { session->reportReadOnlyInput(); });
    // The %@ placeholder takes the tab's title, so the quoted part of the warning reads “logs”.
    EXPECT_EQ(read([&] { return workspace->readOnlyInputWarning(); }),
              localization->format("“%@”当前为只读模式。点击标签上的眼睛图标接管编辑权后即可输入。",
                                   {"logs"}));
}

} // namespace
} // namespace nerim::testing
