/*
 * Turns a failed upload or removal into a sentence the user can act on, once the cause is
 * confirmed. Both coroutines receive the error's own text as the fallback and return it unless the
 * cause is proved. For an upload the exception alone can settle it, or a stat of the remote path
 * does; for a removal a listing of the folder does. When that extra question itself fails, the
 * failure is swallowed, so it never replaces the first error.
 */
#include "browser_failure_texts.h"

#include <filesystem>
#include <system_error>

#include <core/platform/cancellation.h>
#include <core/text/nerim_localization.h>
#include <protocol/nerim_protocol_error.h>
#include <ui/files/model/remote_byte_paths.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {

namespace {

constexpr std::string_view takenName = "“%@”已存在，未上传。请先重命名或删除远程的同名文件。";
constexpr std::string_view fullFolder =
    "文件夹“%@”不是空的。只能删除空文件夹，请先删除其中的内容。";

// The key doubles as the template when there is no localization. It must contain “%@”: without it
// find gives npos and replace throws. With “a.txt” the placeholder's two characters give way to
// the name.
std::string named(std::string_view key, const std::string& name,
                  const NerimLocalization* localization) {
    if (localization) {
        return localization->format(key, {name});
    }
    std::string text(key);
    text.replace(text.find("%@"), 2, name);
    return text;
}

bool isTakenNameRefusal(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to look inside an exception_ptr, and the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const std::filesystem::filesystem_error& failure) {
        return failure.code() == std::errc::file_exists;
    } catch (...) {
        return false;
    }
}

bool isServerRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NerimProtocolError& failure) {
        return failure.kind() == NerimProtocolErrorKind::server;
    } catch (...) {
        return false;
    }
}

} // namespace

asio::awaitable<std::string> uploadFailureText(std::exception_ptr error,
                                               std::shared_ptr<NerimHostWorkspace> workspace,
                                               std::string remotePath, std::string fallback,
                                               const NerimLocalization* localization) {
    const auto name = remotePathDisplayName(remotePath);
    if (isTakenNameRefusal(error)) {
        co_return named(takenName, name, localization);
    }
    // A server refusal alone does not say why, so only that kind is worth the second question.
    if (!isServerRefusal(error)) {
        co_return fallback;
    }
    bool taken = false;
    try {
        // The record is discarded: an answer without an exception is proof enough that the name is
        // taken.
        co_await workspace->statRemoteFile(remotePath);
        taken = true;
    } catch (...) {
        // Nothing there, or no answer: the server's own words stand.
    }
    co_return taken ? named(takenName, name, localization) : fallback;
}

asio::awaitable<std::string> removalFailureText(NerimRemoteFile entry,
                                                std::shared_ptr<NerimHostWorkspace> workspace,
                                                std::string fallback,
                                                const NerimLocalization* localization) {
    if (entry.kind != NerimRemoteFileKind::directory) {
        co_return fallback;
    }
    bool holdsEntries = false;
    try {
        const auto page = co_await workspace->listRemoteDirectoryPage(entry.path, "", 1);
        holdsEntries = !page.entries.empty();
    } catch (...) {
        // Unreadable: the error's own words stand.
    }
    co_return holdsEntries ? named(fullFolder, entry.name(), localization) : fallback;
}

} // namespace nerim
