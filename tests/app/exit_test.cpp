#include <QTimer>
#include <chrono>
#include <memory>
#include <ostream>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <app/nerim_app_runtime.h>
#include <app/nerim_root_view_factory.h>
#include <core/hosts/nerim_host_keychain_store.h>
#include <core/identity/secret_service_store.h>
#include <core/platform/task.h>
#include <ui/root/nerim_root_view.h>

#include "app_fixture.h"

namespace nerim {
namespace {

using test::AppRuntimeFixture;

enum class Quit { closingTheWindow, quitShortcut };

struct ExitCase {
    const char* name;
    Quit quit;
    // A host saved in the very turn that quits: its write and its delayed sync are still queued.
    bool saveHostFirst;

    friend void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }
};

// The program's own runtime, quit the way a user quits it, ended the way the program ends.
class ApplicationExitFixture : public AppRuntimeFixture {
protected:
    static NerimHostProfile savedHost() {
        NerimHostProfile host;
        host.id = UUID::random();
        host.name = "exit";
        host.host = "127.0.0.1";
        host.port = 9;
        host.username = "tester";
        return host;
    }
};

class ApplicationExitTest : public ApplicationExitFixture,
                            public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ApplicationExitTest, EndsTheWindowsTasksBeforeTheContextsGoAndQuickly) {
    const auto& param = GetParam();
    auto& window = runtime_->app().window();
    runtime_->app().activate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* root = rootView();
    ASSERT_NE(root, nullptr);
    std::weak_ptr<NerimAppModel> model = root->model();
    // The loop's first pass has run: it now reloads the keys or sleeps its 30 seconds.
    ASSERT_TRUE(waitFor(
        [&] { return std::holds_alternative<NerimHostSyncReady>(root->model()->hostSyncStatus()); },
        20000));

    const auto host = savedHost();
    const auto quit = [&] {
        if (param.quit == Quit::closingTheWindow) {
            window.close();
        } else {
            QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
        }
    };
    std::chrono::steady_clock::time_point quitAt;
    QTimer::singleShot(0, [&] {
        if (!param.saveHostFirst) {
            quitAt = std::chrono::steady_clock::now();
            quit();
            return;
        }
        Task<void>::spawn(runtime_->app().services().contexts.gui.executor(),
                          [&]() -> asio::awaitable<void> {
                              co_await root->model()->saveHost(host);
                              quitAt = std::chrono::steady_clock::now();
                              quit();
                          });
    });
    EXPECT_EQ(QApplication::exec(), 0);
    runtime_.reset();
    const auto exit = std::chrono::steady_clock::now() - quitAt;

    EXPECT_TRUE(model.expired()) << "the model outlived the program's contexts";
    // Below the application's limit too: no task was left running when the contexts went.
    EXPECT_LT(exit, std::chrono::seconds(2)) << "the exit waited for a task that never ended";
    if (param.saveHostFirst) {
        const UserDefaults stored(defaultsFile());
        const auto hosts = stored.decoded<std::vector<NerimHostProfile>>("nerim.hosts.v1");
        ASSERT_TRUE(hosts.has_value()) << "the write queued before the quit was lost";
        ASSERT_EQ(hosts->size(), 1u);
        EXPECT_EQ(hosts->front(), host);
        // Its synchronization was due a quarter second after the save: the exit ran it.
        const auto item = SecretServiceStore().find(
            std::string(NerimHostKeychainStore::defaultService), host.id.uppercaseString());
        ASSERT_TRUE(item.has_value()) << "the edit did not reach the keyring";
        const auto entry =
            nlohmann::json::parse(item->begin(), item->end()).get<NerimHostSyncEntry>();
        EXPECT_EQ(entry.profile, host);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Quits, ApplicationExitTest,
    ::testing::Values(ExitCase{"ClosingTheWindow", Quit::closingTheWindow, false},
                      ExitCase{"TheQuitShortcut", Quit::quitShortcut, false},
                      ExitCase{"TheQuitShortcutRightAfterSavingAHost", Quit::quitShortcut, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Another start asks the running one to raise its window (the program wires that to activate());
// when the request arrives while the exit turns the queue, the window has gone: nothing is shown.
TEST_F(ApplicationExitFixture, ARaiseRequestWhileTheExitTurnsTheQueueShowsNothing) {
    NerimApp& app = runtime_->app();
    app.activate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
    bool asked = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            asked = true;
            app.activate();
        },
        Qt::QueuedConnection);
    runtime_.reset();
    EXPECT_TRUE(asked) << "the exit did not turn the queue";
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

} // namespace
} // namespace nerim
