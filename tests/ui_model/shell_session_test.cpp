/*
 * Covers how a shell session derives what it shows and what it reports to its owner. Titles go in
 * through applyTitle and come out as a directory, an interactive state and a display title; lease
 * changes, read-only warnings and reconnect requests go out through the Callbacks given at
 * construction. The summary supplies the starting state. Tables of cases drive the title rules,
 * and single tests cover the rest.
 */
#include <ostream>

#include <gtest/gtest.h>

#include <ui/model/nerim_shell_session.h>

namespace nerim::testing {
namespace {

// GoogleTest finds the friend PrintTo by argument-dependent lookup and prints the case's name in
// place of its raw bytes.
struct DirectoryCase {
    std::string name;
    std::string title;
    std::string directory;
    friend void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.name; }
};

class DirectoryTitle : public ::testing::TestWithParam<DirectoryCase> {};

// The title is cut at its first colon if an @ stands before that colon and text follows it;
// otherwise it comes back whole. "me@box:/a:b " gives "/a:b ", with the second colon and the
// trailing space kept, while "x:y@z" has its @ too late and stays as it is.
TEST_P(DirectoryTitle, IsTheTextAfterTheFirstColonOfUserAtHost) {
    EXPECT_EQ(terminalDirectoryTitle(GetParam().title), GetParam().directory);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, DirectoryTitle,
    ::testing::Values(DirectoryCase{"userAtHost", "user@host:~/src", "~/src"},
                      DirectoryCase{"nothingAfterColon", "user@host:", "user@host:"},
                      DirectoryCase{"noAtSign", "host:~/src", "host:~/src"},
                      DirectoryCase{"secondColonKept", "me@box:/a:b ", "/a:b "},
                      DirectoryCase{"noColon", "vim", "vim"},
                      DirectoryCase{"atAfterColon", "x:y@z", "x:y@z"}),
    [](const auto& info) { return info.param.name; });

// Has no custom name, so "shell" is what a session displays until a title names a directory.
NerimTerminalSummary summary(bool reportsInteractive = false) {
    NerimTerminalSummary terminal;
    terminal.id = "t1";
    terminal.name = "shell";
    terminal.interactive = false;
    terminal.reportsInteractiveState = reportsInteractive;
    terminal.status = "running";
    return terminal;
}

// Titles in order, and what the session shows after each.
struct TitleStep {
    std::string title;
    // Empty until some title has named a directory; later titles that name none leave the last one
    // in place.
    std::optional<std::string> directory;
    bool interactive;
    std::string display;
};
struct TitleCase {
    std::string name;
    bool reportsInteractive;
    std::vector<TitleStep> steps;
    friend void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }
};

class Titles : public ::testing::TestWithParam<TitleCase> {};

// All steps of a case run on one session, because each expectation depends on the titles before
// it: "vim" shows "~/src" only since "me@box:~/src" came first.
TEST_P(Titles, DirectoryInteractiveAndDisplayTitleFollowTheTitles) {
    NerimShellSession session(summary(GetParam().reportsInteractive), nullptr, false);
    for (const auto& step : GetParam().steps) {
        session.applyTitle(step.title);
        EXPECT_EQ(session.programTitle(), step.title);
        EXPECT_EQ(session.directoryTitle(), step.directory) << step.title;
        EXPECT_EQ(session.interactive(), step.interactive) << step.title;
        EXPECT_EQ(session.displayTitle(), step.display) << step.title;
    }
}

// Without server reports, a directory title sets interactive to true and a program title after it
// sets it back to false. When the summary says the server reports the state, titles leave it
// alone, so it stays at the summary's false even after "me@box:/tmp".
INSTANTIATE_TEST_SUITE_P(
    Steps, Titles,
    ::testing::Values(
        TitleCase{"directoryThenProgram",
                  false,
                  {{"me@box:~/src", "~/src", true, "~/src"}, {"vim", "~/src", false, "~/src"}}},
        TitleCase{"programOnlyKeepsInteractiveAndShowsTheName",
                  false,
                  {{"top", std::nullopt, false, "shell"}, {"htop", std::nullopt, false, "shell"}}},
        TitleCase{"serverReportsInteractive",
                  true,
                  {{"me@box:/tmp", "/tmp", false, "/tmp"}, {"make", "/tmp", false, "/tmp"}}}),
    [](const auto& info) { return info.param.name; });

TEST(ShellSession, InitialStateComesFromTheSummary) {
    auto terminal = summary();
    // The summary's name is treated like a title, so it already yields the directory "~/work"
    // before any applyTitle.
    terminal.name = "me@box:~/work";
    terminal.customName = "mine";
    terminal.interactive = true;
    terminal.status = "exited";
    NerimShellSession session(terminal, nullptr, true);
    EXPECT_EQ(session.id(), "t1");
    EXPECT_EQ(session.programTitle(), "me@box:~/work");
    EXPECT_EQ(session.directoryTitle(), "~/work");
    EXPECT_EQ(session.customName(), "mine");
    // The custom name wins over the directory title.
    EXPECT_EQ(session.displayTitle(), "mine");
    EXPECT_TRUE(session.interactive());
    EXPECT_EQ(session.status(), "exited");
    EXPECT_TRUE(session.readOnly());
    EXPECT_FALSE(session.claimingInput());
    EXPECT_FALSE(session.bridgeStorage());
}

TEST(ShellSession, LeaseReportClearsClaimingAndTellsTheWorkspace) {
    int leaseChanges = 0;
    std::vector<std::string> warnings;
    NerimShellSession::Callbacks callbacks;
    callbacks.leaseStateChanged = [&] { ++leaseChanges; };
    callbacks.readOnlyInputAttempted = [&](std::string title) { warnings.push_back(title); };
    auto session = std::make_shared<NerimShellSession>(summary(), nullptr, true, callbacks);
    session->setClaimingInput(true);
    session->applyLease(true); // the lease went elsewhere: still read-only
    EXPECT_TRUE(session->readOnly());
    EXPECT_FALSE(session->claimingInput());
    // The callback fires although read-only was true before and after: the report itself counts,
    // as it also ends the claim.
    EXPECT_EQ(leaseChanges, 1);
    session->applyInteractive(true);
    EXPECT_TRUE(session->interactive());
    session->applyStatus("exited");
    EXPECT_EQ(session->status(), "exited");
    session->reportReadOnlyInput();
    // The warning names the session by "shell", since no title or custom name has been set.
    EXPECT_EQ(warnings, std::vector<std::string>{"shell"});
}

TEST(ShellSession, ReconnectRequestPassesTheSessionAndTheError) {
    std::shared_ptr<NerimShellSession> asked;
    std::exception_ptr reported;
    NerimShellSession::Callbacks callbacks;
    callbacks.reconnectRequested = [&](std::shared_ptr<NerimShellSession> session,
                                       std::exception_ptr error) {
        asked = std::move(session);
        reported = std::move(error);
    };
    // The callback receives a shared_ptr to this very session, so the session must be owned by one
    // and not live on the stack.
    auto session = std::make_shared<NerimShellSession>(summary(), nullptr, false, callbacks);
    const auto error = std::make_exception_ptr(std::runtime_error("ended"));
    session->requestReconnect(error);
    EXPECT_EQ(asked, session);
    // Two exception_ptr values are equal only if they refer to the same exception object, so this
    // shows the error was passed on and not rebuilt.
    EXPECT_EQ(reported, error);
}

} // namespace
} // namespace nerim::testing
