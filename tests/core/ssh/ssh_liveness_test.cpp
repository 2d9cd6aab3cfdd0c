/*
 * Checks how a connection ends when the server falls silent, drops it, or the owner closes it, and
 * that a slow reader neither loses output nor lets memory grow without limit. Each test runs
 * against its own local sshd, whose sessions it can stop, leaving the peer silent, or kill,
 * cutting the connection. The cause is observed in up to three places: the client's `closed`, the
 * event stream of an open shell, and requests made or left waiting. Timeouts not under test are
 * set far beyond the asserted limits, so that only the intended mechanism can explain a pass.
 */
#include <fstream>
#include <thread>

#include "ssh_fixture.h"

namespace nerim::testing {
namespace {

using Kind = NerimSSHError::Kind;
using test::LocalSSHD;
using test::LocalSSHDOptions;
using Clock = std::chrono::steady_clock;

class SSHLivenessTest : public SSHTest {
protected:
    void SetUp() override {
        LocalSSHDOptions options;
        options.authorizedKeys = {identity_.authorizedKey()};
        sshd_.emplace(options);
    }

    // Waits for the connection to end. `closed` either returns the cause as a value or throws, and
    // both ways give an `SSHFailure`; the returned cause is wrapped in an exception pointer only
    // so that `describe` can take it apart.
    SSHFailure lossOf(const std::shared_ptr<NerimSSHClient>& client) {
        return runSync(core_.executor(), [client]() -> asio::awaitable<SSHFailure> {
            std::optional<SSHFailure> failure;
            try {
                auto cause = co_await client->closed();
                failure = describe(std::make_exception_ptr(cause));
            } catch (...) {
                failure = describe(std::current_exception());
            }
            co_return *failure;
        });
    }

    // Empty until `SetUp`, because the server needs the key from `identity_`. As a member of the
    // derived class it is destroyed before the base class removes the folder and stops the
    // executor.
    std::optional<LocalSSHD> sshd_;
};

// The idle time of 1200 ms is longer than the loss limit of 800 ms, so a shell that still answers
// shows that replies to keepalives reset the silence. Once the sessions are stopped no replies
// come, and the loss must show within 3 s.
TEST_F(SSHLivenessTest, AServerThatFallsSilentIsLostAfterTheSilenceLimit) {
    auto client = connected(sshd_->port(), identity_, quickTimings());
    ASSERT_TRUE(client);
    auto shell = this->shell(client);
    ASSERT_TRUE(shell);
    // Idle beyond several keepalive intervals: the answers keep the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(send(shell, "echo alive-$((6*7))\n"));
    EXPECT_NE(readUntil(shell, "alive-42").find("alive-42"), std::string::npos);

    sshd_->stopSessions();
    const auto stopped = Clock::now();
    const auto cause = lossOf(client);
    EXPECT_EQ(cause.kind, Kind::timedOut) << cause.type << ": " << cause.text;
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(3));
    // The loss looks different from each side: the open shell's events end with `invalidChannel`,
    // while the client and later requests report `timedOut`.
    const auto transcript = readToEnd(shell);
    ASSERT_TRUE(transcript.end);
    EXPECT_EQ(transcript.end->kind, Kind::invalidChannel);
    // Requests after the loss fail at once.
    const auto attempt = openShell(client);
    ASSERT_EQ(attempt.index(), 1u);
    EXPECT_EQ(std::get<1>(attempt).kind, Kind::timedOut);
    close(client);
}

TEST_F(SSHLivenessTest, AConnectionThePeerDropsIsClosedByTheRemoteSide) {
    auto client = connected(sshd_->port(), identity_);
    ASSERT_TRUE(client);
    auto shell = this->shell(client);
    ASSERT_TRUE(shell);
    awaitPrompt(shell);
    sshd_->killSessions();
    const auto cause = lossOf(client);
    EXPECT_EQ(cause.kind, Kind::connectionClosed) << cause.type << ": " << cause.text;
    EXPECT_EQ(cause.text, "SSH 连接已被远端关闭");
    // The shell's events end: with its kill signal when that came first, else with the loss.
    const auto transcript = readToEnd(shell);
    // The last event is looked at only when the stream ended without an error, since `||` stops at
    // the first true operand.
    EXPECT_TRUE(transcript.end ||
                transcript.events.back() == NerimTerminalEvent(NerimTerminalEvents::Error{
                                                "process exited with signal KILL"}));
    close(client);
}

// The owner's own close makes `closed` throw a cancellation instead of returning a cause, which is
// how a caller tells it from a connection cut by the remote side. It holds even when `closed` is
// first awaited after the close has finished.
TEST_F(SSHLivenessTest, ClosedIsCancelledWhenTheOwnerCloses) {
    auto client = connected(sshd_->port(), identity_);
    ASSERT_TRUE(client);
    close(client);
    EXPECT_EQ(lossOf(client).type, "CancellationError");
}

TEST_F(SSHLivenessTest, ShellRequestsThatGetNoAnswerTimeOut) {
    auto timings = quickTimings();
    // Keepalive and loss are moved out to 30 s and 60 s, so within the 3 s limit only the 600 ms
    // channel request timeout can end the wait.
    timings.keepaliveAfter = std::chrono::seconds(30);
    timings.lossAfter = std::chrono::seconds(60);
    auto client = connected(sshd_->port(), identity_, timings);
    ASSERT_TRUE(client);
    sshd_->stopSessions();
    const auto started = Clock::now();
    const auto attempt = openShell(client);
    ASSERT_EQ(attempt.index(), 1u);
    EXPECT_EQ(std::get<1>(attempt).kind, Kind::timedOut) << std::get<1>(attempt).text;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    close(client);
}

TEST_F(SSHLivenessTest, CloseWithASilentPeerOpenShellsAndPendingWorkEndsQuickly) {
    auto timings = quickTimings();
    timings.keepaliveAfter = std::chrono::seconds(30);
    timings.lossAfter = std::chrono::seconds(60);
    // With the request timeout at 30 s as well, none of these timers can fire within the 2 s
    // allowed below; `close` itself has to end the waiting work.
    timings.channelRequest = std::chrono::seconds(30);
    auto client = connected(sshd_->port(), identity_, timings);
    ASSERT_TRUE(client);
    auto shell = this->shell(client);
    ASSERT_TRUE(shell);
    awaitPrompt(shell);
    sshd_->stopSessions();
    // A shell request left waiting on the silent peer.
    auto pending = Task<std::shared_ptr<NerimSSHTerminalAttachment>>::spawn(
        core_.executor(), [client]() { return client->openShell("pending", 24, 80); });
    // Gives the spawned task time to get its request under way, so that `close` meets work that is
    // really pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto started = Clock::now();
    close(client);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    const auto pendingEnd = runSync(core_.executor(), [pending]() -> asio::awaitable<SSHFailure> {
        std::optional<SSHFailure> failure;
        try {
            co_await pending.value();
        } catch (...) {
            failure = describe(std::current_exception());
        }
        // If the shell opened after all, the placeholder has no `kind`, so the comparison below
        // fails and prints "opened".
        co_return failure.value_or(SSHFailure{"opened", std::nullopt, {}});
    });
    // A request still waiting ends with `connectionClosed`, whereas a shell that was already open
    // ends with `invalidChannel`.
    EXPECT_EQ(pendingEnd.kind, Kind::connectionClosed) << pendingEnd.type;
    EXPECT_EQ(readToEnd(shell).end->kind, Kind::invalidChannel);
}

// Finds the line that starts with "VmRSS:" and converts its figure from kB to bytes. `stoul` skips
// the leading blanks and stops at the unit, so "VmRSS:  2048 kB" gives 2048 * 1024 = 2097152.
// Returns 0 where the file or the line does not exist.
std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoul(line.substr(6)) * 1024;
        }
    }
    return 0;
}

TEST_F(SSHLivenessTest, AFloodBehindAStalledConsumerLosesNothingAndStaysBounded) {
    auto client = connected(sshd_->port(), identity_);
    ASSERT_TRUE(client);
    auto shell = this->shell(client);
    ASSERT_TRUE(shell);
    // 64 MiB against a growth limit of 48 MiB: a client that buffered all the unread output would
    // go over the limit, so the sender has to be held back.
    constexpr std::size_t flood = 64 * 1024 * 1024;
    // Raw output so the terminal adds no carriage returns; the marker ends the count.
    send(shell, "stty raw -echo -opost; yes | head -c " + std::to_string(flood) +
                    "; echo; echo flood-$((6*7)); exit 0\n");
    const auto before = residentBytes();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // nobody reads meanwhile
    const auto grown = residentBytes() - std::min(before, residentBytes());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (AddressSanitizer keeps freed memory in quarantine and ThreadSanitizer adds shadow memory
    // as it goes, so the figure means nothing there.)
    EXPECT_LT(grown, std::size_t(48) * 1024 * 1024);
#else
    (void)grown;
#endif

    const auto transcript = readToEnd(shell, std::chrono::seconds(30));
    EXPECT_FALSE(transcript.end) << transcript.end->text;
    const auto& output = transcript.output;
    const auto marker = output.rfind("flood-42");
    ASSERT_NE(marker, std::string::npos);
    // `yes` prints "y" and a newline, so the first such pair marks the start of the flood. The
    // echoed command line does not contain it.
    const auto first = output.find("y\ny\n");
    ASSERT_NE(first, std::string::npos);
    // Exactly the flood, then the newline of "echo", before the marker.
    const auto yes = output.substr(first, flood);
    EXPECT_EQ(yes.size(), flood);
    EXPECT_EQ(yes.find_first_not_of("y\n"), std::string::npos);
    // Lost bytes cannot go unnoticed. With one missing, the slice above would swallow the newline
    // from `echo` and this position would hold the "f" of the marker; with two missing, that "f"
    // would fall inside the slice and fail the check for other characters.
    EXPECT_EQ(output.substr(first + flood, 1), "\n");
    close(client);
}

} // namespace
} // namespace nerim::testing
