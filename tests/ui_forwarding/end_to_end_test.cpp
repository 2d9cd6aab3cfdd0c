/*
 * Drives the ports page and the detail page as a user would, with real programs at both ends of
 * the forward. A python web server is the target; the test fills in the editor, starts the rule
 * from its card, opens its detail tab and fetches a file with curl through the local port. Waits
 * are polled in the Qt event loop, because the model works on the GUI executor and would stand
 * still if the thread blocked. It needs python3 and curl on the path.
 */
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <fstream>

#include <unistd.h>

#include <support/loopback_port.h>
#include <support/loopback_tcp.h>
#include <support/spawned_process.h>
#include <ui/forwarding/nerim_forwarding_pages.h>
#include <ui/forwarding/nerim_port_editor.h>

#include "forwarding_view_fixture.h"

namespace nerim {
namespace {

using test::ForwardingViewFixture;

class ForwardingEndToEnd : public ForwardingViewFixture {
protected:
    // Both pages are children of window_ as well as held here, so they must be deleted before the
    // base class deletes the window.
    void TearDown() override {
        tab_.reset();
        page_.reset();
        ForwardingViewFixture::TearDown();
    }

    std::unique_ptr<NerimPortsView> page_;
    std::unique_ptr<NerimPortDetailView> tab_;
};

// A rule made in the editor carries a real curl request to python's web server through the
// test server, and the tab's counters show its bytes within a second.
TEST_F(ForwardingEndToEnd, ARuleFromTheEditorForwardsCurlToAWebServer) {
    const auto folder = folder_.path() / "site";
    std::filesystem::create_directories(folder);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the web server starts.
    std::ofstream(folder / "index.txt") << std::string(20000, 'n');
    const auto httpPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    test::SpawnedProcess http({"python3", "-m", "http.server", "--bind", "127.0.0.1",
                               std::to_string(httpPort), "--directory", folder.string()});
    // The process needs a moment before it listens. Each try opens a connection and closes it
    // again, until one succeeds or ten seconds pass.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const int fd = test::loopback::connectTo(httpPort);
            if (fd >= 0) {
                ::close(fd);
            }
            return fd >= 0;
        },
        10000));

    makeModel();
    connectModel();
    // Runs when a card is clicked and stands in for the application's own navigation to the detail
    // page.
    page_ = makeNerimPortsPage(context(), model_, [this](const UUID& id) {
        tab_ = makeNerimPortDetailPage(context(), model_, id);
        tab_->setParent(window_.get());
        tab_->resize(window_->size());
        // A child added to a window that is already visible stays hidden until it is shown itself.
        tab_->show();
    });
    page_->setParent(window_.get());
    page_->resize(900, 640);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));

    click(page_->addCard());
    auto* editor = page_->editing().editor();
    ASSERT_NE(editor, nullptr);
    editor->nameField()->setText("web");
    editor->targetPortField()->setText(QString::number(httpPort));
    click(editor->saveButton());
    ASSERT_EQ(model_->rules().size(), 1u);
    const auto id = model_->rules()[0].id;
    auto* card = page_->cards().at(0);
    click(card->toggle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->listener(id) != nullptr; }, 10000));
    click(card->cardButton());
    ASSERT_NE(tab_, nullptr);
    const auto port = model_->listener(id)->port();
    EXPECT_EQ(tab_->localAddress(), QStringLiteral("127.0.0.1:%1").arg(port));

    // curl runs beside the event loop, and its state is polled. A blocking wait would keep the GUI
    // executor from doing its part.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("http://127.0.0.1:%1/index.txt").arg(port)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().toStdString();
    EXPECT_EQ(curl.readAllStandardOutput().size(), 20000);

    const auto listener = model_->listener(id);
    // Once no connection is active the counters are final, so the expected text built below can't
    // go stale.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener->activeConnections() == 0; }, 10000));
    // More than the 20000 bytes of the file, since the HTTP response headers pass through the same
    // connection.
    ASSERT_GT(listener->receivedBytes(), 20000u);
    const auto expected = QString::fromStdString(localization_->format(
        "%lld 个连接 · 发送 %@ · 接收 %@",
        {0, forwardingByteCount(*localization_, listener->sentBytes()).toStdString(),
         forwardingByteCount(*localization_, listener->receivedBytes()).toStdString()}));
    // The counters raise no change of their own: the tab's one-second timer shows them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab_->statistics() == expected; }, 1100))
        << tab_->statistics().toStdString() << " != " << expected.toStdString();
    EXPECT_TRUE(model_->errors().empty());
}

} // namespace
} // namespace nerim
