// The application's workspaces have the file operations of their host's protocol: the root
// view's factory gives every workspace the makers, and the workspace picks one by protocol.
// The host has no key and nothing answers at its address, so the connect fails and each kind
// ends in its own way: the protocol's requests find their connection gone, SFTP finds no SSH
// client.
#include <QTest>
#include <exception>
#include <optional>
#include <ostream>
#include <string>

#include <core/hosts/nerim_remote_file_error.h>
#include <core/platform/cancellation.h>
#include <core/platform/task.h>

#include "app_fixture.h"

namespace nerim {
namespace {

using test::AppRuntimeFixture;

struct FilesCase {
    const char* name;
    NerimHostProtocol protocol;
    std::string outcome;

    friend void PrintTo(const FilesCase& c, std::ostream* out) { *out << c.name; }
};

// How a file operation ended, as one comparable text.
std::string outcomeText(const std::exception_ptr& error) {
    if (!error) {
        return "ok";
    }
    try {
        std::rethrow_exception(error);
    } catch (const NerimRemoteFileError& failure) {
        if (failure.kind() == NerimRemoteFileError::Kind::disconnected) {
            return "remote:disconnected";
        }
        return std::string("remote:") + failure.what();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& other) {
        return std::string("other:") + other.what();
    }
}

class AppRemoteFiles : public AppRuntimeFixture, public ::testing::WithParamInterface<FilesCase> {};

TEST_P(AppRemoteFiles, AWorkspaceListsThroughItsProtocolsFileAccess) {
    runtime_->app().activate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&runtime_->app().window()));
    auto* root = rootView();
    ASSERT_NE(root, nullptr);
    NerimHostProfile host;
    host.id = UUID::random();
    host.host = "127.0.0.1";
    host.port = 9; // nothing answers there
    host.connectionProtocol = GetParam().protocol;
    auto workspace = root->model()->workspaceFor(host);

    std::optional<std::string> outcome;
    auto listing = Task<void>::spawn(runtime_->app().services().contexts.gui.executor(),
                                     [&]() -> asio::awaitable<void> {
                                         std::exception_ptr error;
                                         try {
                                             co_await workspace->listRemoteDirectory("/");
                                         } catch (...) {
                                             error = std::current_exception();
                                         }
                                         outcome = outcomeText(error);
                                     });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 20000));
    EXPECT_EQ(*outcome, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, AppRemoteFiles,
    ::testing::Values(FilesCase{"Nerim", NerimHostProtocol::nerim, "cancelled"},
                      FilesCase{"SSH", NerimHostProtocol::ssh, "remote:disconnected"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
