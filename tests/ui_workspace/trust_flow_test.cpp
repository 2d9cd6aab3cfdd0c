// The sheet answering trust requests that a real connect to the Nerim test server raises.
#include <QTest>
#include <atomic>
#include <fstream>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <core/identity/nerim_known_hosts.h>
#include <support/nerim_test_server.h>
#include <ui/workspace/nerim_host_trust_presenter.h>

#include "sheet_fixture.h"
#include "trust_workspace.h"

namespace nerim {
namespace {

using test::SheetFixture;

// A missing file reads as an empty string, so tests that care about absence ask
// std::filesystem::exists instead.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const std::filesystem::path& file, const std::string& text) {
    // Replaces any earlier content. The temporary stream closes at the end of the statement, so
    // the text is written out before the caller goes on.
    std::ofstream(file) << text;
}

// Joins a test server, a workspace and a presenter: the workspace connects and raises a trust
// request, the presenter shows it as a sheet, and the sheet's answer goes back to the workspace.
class TrustFlowTest : public SheetFixture {
protected:
    void SetUp() override {
        // Comes first because the steps below use the folder, the window and the GUI executor it
        // prepares.
        SheetFixture::SetUp();
        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        // The server accepts this key, so the host's trust is what the tests leave to be decided.
        config.authorizedKeys = {identity_.authorizedKey()};
        server_ = std::make_unique<test::NerimTestServer>(std::move(config));
        // Only the path is set. The file doesn't exist until a test or an accepted request writes
        // it.
        knownHostsFile_ = folder_.path() / "known_hosts";
        workspace_ = std::make_unique<test::TrustWorkspace>(core_, knownHostsFile_, server_->port(),
                                                            identity_);
        auto* workspace = workspace_.get();
        presenter_ = std::make_unique<NerimHostTrustPresenter>(
            *window_, context(),
            [workspace](NerimHostTrustRequest request) {
                return workspace->acceptHostTrust(std::move(request));
            },
            [workspace] { return workspace->rejectHostTrust(); });
        workspace_->onRequestChanged([this](const auto& request) { presenter_->present(request); });
    }

    // The presenter goes first, since its actions hold a plain pointer to the workspace and it
    // refers to window_. The base class comes last because it destroys the window, the GUI context
    // and the application.
    void TearDown() override {
        presenter_.reset();
        workspace_.reset();
        server_.reset();
        SheetFixture::TearDown();
    }

    std::string presentedFingerprint() const {
        return NerimKnownHosts::fingerprint(server_->certificateDER());
    }
    std::string hostKey() const { return "[127.0.0.1]:" + std::to_string(server_->port()); }

    // Connects through the workspace until the sheet is up.
    NerimHostTrustSheet& connectUntilTheSheetShows() {
        auto* workspace = workspace_.get();
        // Nothing awaits the connect here, as it can't finish until the sheet is answered. Tests
        // follow its outcome through connected() and errorMessage().
        asio::co_spawn(asio::any_io_executor(gui_->executor()), workspace->ensureConnected(),
                       asio::detached);
        EXPECT_TRUE(
            waitFor([&] { return presenter_->sheet() && presenter_->sheet()->isVisible(); }));
        auto* sheet = presenter_->sheet();
        // Keys go to the focus, which only the active window has; a loaded display activates
        // the sheet late.
        sheet->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
        // Use the reference only while the sheet is up; after an answer, ask presenter_->sheet(),
        // which becomes null.
        return *sheet;
    }

    // Whether the store still holds a pending request for the server.
    bool storeHasPendingRequest() {
        auto* store = &workspace_->knownHosts();
        const auto port = server_->port();
        // -1 means no answer yet, 0 no request and 1 a pending one. Shared ownership keeps the
        // value alive for the task even if the wait below gives up first.
        auto answer = std::make_shared<std::atomic<int>>(-1);
        // The store is asked on the core executor while waitFor keeps the GUI event loop running.
        Task<void>::spawn(core_.executor(), [store, port, answer]() -> asio::awaitable<void> {
            auto request = co_await store->pendingTrustRequest("127.0.0.1", port);
            *answer = request.has_value() ? 1 : 0;
        });
        EXPECT_TRUE(waitFor([&] { return *answer >= 0; }));
        return *answer == 1;
    }

    NerimIdentity identity_ = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    std::unique_ptr<test::NerimTestServer> server_;
    std::filesystem::path knownHostsFile_;
    std::unique_ptr<test::TrustWorkspace> workspace_;
    std::unique_ptr<NerimHostTrustPresenter> presenter_;
};

TEST_F(TrustFlowTest, FirstContactTrustedConnects) {
    auto& sheet = connectUntilTheSheetShows();
    EXPECT_FALSE(sheet.request().isCertificateChange());
    EXPECT_EQ(sheet.request().hostKey, hostKey());
    ASSERT_EQ(sheet.cards().size(), 1u);
    EXPECT_EQ(sheet.cards()[0]->fingerprint(), presentedFingerprint());

    // Return anywhere first: nothing is trusted.
    for (int i = 0; i < 8; ++i) {
        // Return goes to whatever has the focus and Tab then moves on, so the rounds try one
        // control after another.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(&sheet, Qt::Key_Tab);
    }
    // Gives an accept started by mistake time to write the file or connect before the checks.
    QTest::qWait(50);
    EXPECT_FALSE(std::filesystem::exists(knownHostsFile_));
    EXPECT_FALSE(workspace_->connected());

    QTest::mouseClick(&sheet.confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return workspace_->connected(); }));
    EXPECT_EQ(presenter_->sheet(), nullptr);
    // Exactly one line is expected, made of the host key, a space and the fingerprint.
    EXPECT_EQ(contents(knownHostsFile_), hostKey() + " " + presentedFingerprint() + "\n");
    EXPECT_FALSE(workspace_->errorMessage());
}

TEST_F(TrustFlowTest, AChangedCertificateTrustedReplacesTheRecordedLine) {
    const std::string recorded =
        hostKey() + " SHA256:2jmj7l5rSw0yVb/vlWAYkK/YBwk7+O2R9BHgsBmC3qI\n";
    // Must be in place before connecting, so that the store finds another fingerprint under the
    // same host key and reports a change.
    write(knownHostsFile_, recorded);
    auto& sheet = connectUntilTheSheetShows();
    EXPECT_TRUE(sheet.request().isCertificateChange());
    ASSERT_EQ(sheet.cards().size(), 2u);
    EXPECT_EQ(sheet.cards()[0]->shownTitle().toStdString(), "原指纹");
    EXPECT_EQ(sheet.cards()[0]->fingerprint(),
              "SHA256:2jmj7l5rSw0yVb/vlWAYkK/YBwk7+O2R9BHgsBmC3qI");
    EXPECT_EQ(sheet.cards()[1]->fingerprint(), presentedFingerprint());

    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Key_Enter is the keypad key, which Qt reports separately from Key_Return.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        QTest::keyClick(&sheet, Qt::Key_Tab);
    }
    QTest::qWait(50);
    EXPECT_EQ(contents(knownHostsFile_), recorded);
    EXPECT_FALSE(sheet.submitting());

    QTest::mouseClick(&sheet.confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return workspace_->connected(); }));
    // The new line replaces the old one; an appended line would fail this comparison.
    EXPECT_EQ(contents(knownHostsFile_), hostKey() + " " + presentedFingerprint() + "\n");
}

enum class Dismissal { cancelButton, escape, windowClose };

std::string dismissalName(Dismissal dismissal) {
    switch (dismissal) {
    case Dismissal::cancelButton:
        return "cancelButton";
    case Dismissal::escape:
        return "escape";
    case Dismissal::windowClose:
        return "windowClose";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "unknown";
}

void PrintTo(Dismissal dismissal, std::ostream* os) {
    *os << dismissalName(dismissal);
}

class TrustFlowDismissal : public TrustFlowTest, public ::testing::WithParamInterface<Dismissal> {};

TEST_P(TrustFlowDismissal, DiscardsThePendingRequest) {
    auto& sheet = connectUntilTheSheetShows();
    // Establishes that a request exists; without this, its absence later would prove nothing.
    ASSERT_TRUE(storeHasPendingRequest());
    switch (GetParam()) {
    case Dismissal::cancelButton:
        QTest::mouseClick(&sheet.cancelButton(), Qt::LeftButton);
        break;
    case Dismissal::escape:
        QTest::keyClick(&sheet, Qt::Key_Escape);
        break;
    case Dismissal::windowClose:
        sheet.close();
        break;
    }
    ASSERT_TRUE(waitFor([&] { return presenter_->sheet() == nullptr; }));
    // Escape and closing reject the dialog at once and cancel the request in a task after it.
    EXPECT_TRUE(
        waitFor([&] { return !workspace_->hostTrustRequest() && !storeHasPendingRequest(); }));
    // Leaves time for a connection that wrongly carried on to show itself.
    QTest::qWait(50);
    EXPECT_FALSE(workspace_->connected());
    EXPECT_FALSE(std::filesystem::exists(knownHostsFile_));
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustFlowDismissal,
                         ::testing::Values(Dismissal::cancelButton, Dismissal::escape,
                                           Dismissal::windowClose),
                         [](const auto& info) { return dismissalName(info.param); });

TEST_F(TrustFlowTest, AFailedAcceptLeavesTheButtonsDisabledUntilTheSheetGoes) {
    auto& sheet = connectUntilTheSheetShows();
    // Turns null when the sheet is deleted, so the polling below can tell whether the buttons may
    // still be read.
    QPointer<NerimHostTrustSheet> shown(&sheet);
    // The file changes behind the sheet's back: the store refuses the stale confirmation.
    write(knownHostsFile_, "[other.example]:4433 SHA256:x\n");
    QTest::mouseClick(&sheet.confirmButton(), Qt::LeftButton);
    bool alwaysDisabled = true;
    // Each poll looks at the buttons before it checks for the error, and one enabled button in any
    // poll is remembered. Once the sheet is gone only the error is awaited.
    ASSERT_TRUE(waitFor([&] {
        if (shown && (shown->confirmButton().isEnabled() || shown->cancelButton().isEnabled())) {
            alwaysDisabled = false;
        }
        return workspace_->errorMessage().has_value();
    }));
    EXPECT_TRUE(alwaysDisabled);
    EXPECT_EQ(presenter_->sheet(), nullptr);
    EXPECT_FALSE(workspace_->connected());
    // The refused accept must leave the other host's line as it was and add none of its own.
    EXPECT_EQ(contents(knownHostsFile_), "[other.example]:4433 SHA256:x\n");
}

} // namespace
} // namespace nerim
