#pragma once

#include <exception>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include <core/client/nerim_remote_file_records.h>

namespace nerim {

class NerimHostWorkspace;
class NerimLocalization;

// Plain words for the file actions' failures whose own text names no cause a user can act on.
// Each asks the server once more, only after a failure, and falls back to the error's own text.

// An upload to `remotePath` refused because that name is taken (the SFTP side's refusal, or
// the server's with a file there now): says so and how to go on.
asio::awaitable<std::string> uploadFailureText(std::exception_ptr error,
                                               std::shared_ptr<NerimHostWorkspace> workspace,
                                               std::string remotePath, std::string fallback,
                                               const NerimLocalization* localization);

// A folder that could not be removed because it still holds entries: says so.
asio::awaitable<std::string> removalFailureText(NerimRemoteFile entry,
                                                std::shared_ptr<NerimHostWorkspace> workspace,
                                                std::string fallback,
                                                const NerimLocalization* localization);

} // namespace nerim
