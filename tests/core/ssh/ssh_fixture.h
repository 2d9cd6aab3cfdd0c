/*
 * Lets a test thread drive an asynchronous SSH client as if it were blocking. An operation is
 * wrapped in a coroutine, run on the fixture's executor through `runSync`, and handed back as a
 * plain value: either its result or an `SSHFailure` describing what it threw. The usual path is to
 * connect, open a shell, send bytes, read its events until a marker or the end, and close the
 * client. The client's host keys go into a defaults file inside a temporary folder that lives as
 * long as the test object.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <core/identity/nerim_identity_import_error.h>
#include <core/identity/uuid.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/ssh/nerim_ssh_client.h>
#include <core/ssh/sftp/nerim_sftp_error.h>
#include <support/local_sshd.h>

#include "../platform/run_sync.h"

namespace nerim::testing {

// What an SSH operation failed with, taken apart on the thread that caught it, so that the test
// thread never shares the exception object.
struct SSHFailure {
    // A fixed label chosen by the handler in `describe`, not a name taken from the runtime, so
    // tests can compare it literally.
    std::string type; // "NerimSSHError", "NerimSSHLibraryError", ...
    // Set for a `NerimSSHError` and empty for the other types. An empty optional never equals a
    // `Kind`, so a test can compare it directly, and a failure of another type simply does not
    // match.
    std::optional<NerimSSHError::Kind> kind;
    std::string text;
    std::optional<NerimSFTPError::Kind> sftpKind;
    std::uint32_t code = 0; // of an SFTP server status, or the system's error number
};

// Rethrows the error and lets the first matching handler flatten it into plain values. The
// `std::exception` handler has to stay last, because it would otherwise take `filesystem_error`
// and lose its code. `error` must not be null, and an exception matching none of the handlers
// leaves this function.
inline SSHFailure describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NerimSSHError& e) {
        return {"NerimSSHError", e.kind(), e.what()};
    } catch (const NerimSSHLibraryError& e) {
        return {"NerimSSHLibraryError", std::nullopt, e.what()};
    } catch (const NerimSSHTransportError& e) {
        return {"NerimSSHTransportError", std::nullopt, e.what()};
    } catch (const NerimIdentityImportError& e) {
        return {"NerimIdentityImportError", std::nullopt, e.what()};
    } catch (const NerimSFTPError& e) {
        return {"NerimSFTPError", std::nullopt, e.what(), e.kind(), e.code()};
    } catch (const std::filesystem::filesystem_error& e) {
        // The error number goes into the same field as an SFTP status, so `type` tells which of
        // the two it is. A missing file on Linux, for example, gives code 2 with `kind` and
        // `sftpKind` both empty.
        return {"filesystem_error", std::nullopt, e.what(), std::nullopt,
                static_cast<std::uint32_t>(e.code().value())};
    } catch (const CancellationError&) {
        // Carries no text, so tests recognise a cancellation by `type` alone.
        return {"CancellationError", std::nullopt, {}};
    } catch (const std::exception& e) {
        return {"std::exception", std::nullopt, e.what()};
    }
}

// Index 0 is the result and index 1 the failure; tests that expect a failure assert the index
// before they read it.
template <class T>
using Attempt = std::variant<T, SSHFailure>;

// Everything a shell delivered until its events ended, and how they ended.
struct ShellTranscript {
    std::string output; // every output event, joined
    std::vector<NerimTerminalEvent> events;
    std::optional<SSHFailure> end; // none: ended normally
};

inline std::string userName() {
    return test::LocalSSHD::userName();
}

// Timings short enough for tests that wait for them.
inline NerimSSHTimings quickTimings() {
    NerimSSHTimings timings;
    timings.lookupAndTCP = std::chrono::milliseconds(2000);
    timings.handshakeAndAuth = std::chrono::milliseconds(600);
    timings.channelRequest = std::chrono::milliseconds(600);
    // Loss comes at four times this interval (800 / 200), which leaves room for several keepalives
    // before silence counts as a lost connection.
    timings.keepaliveAfter = std::chrono::milliseconds(200);
    timings.lossAfter = std::chrono::milliseconds(800);
    return timings;
}

class SSHTest : public ::testing::Test {
protected:
    SSHTest() {
        // `mkdtemp` overwrites the six X characters in place, so the pattern has to be a writable
        // string. After the call the same string holds the path of the new folder.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nerim-ssh-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot create a test folder");
        }
        folder_ = pattern;
        defaults_ = std::make_shared<UserDefaults>(folder_ / "defaults.json");
        hostKeys_ = std::make_shared<NerimSSHKnownHostKeys>(defaults_);
    }
    ~SSHTest() override {
        // The overload with an error code reports a failed removal instead of throwing it, since
        // an exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Environments made in one test share `hostKeys_`, so a key remembered by one connection is
    // there for the next.
    NerimSSHEnvironment environment(NerimSSHTimings timings = {}) {
        return NerimSSHEnvironment{core_.executor(), hostKeys_, timings};
    }

    // Returns a failed connection as a value and does not fail the test, for tests that expect the
    // failure. The arguments are copied into the coroutine's closure.
    Attempt<std::shared_ptr<NerimSSHClient>> connect(const std::string& host, std::uint16_t port,
                                                     const NerimIdentity& identity,
                                                     NerimSSHTimings timings = {}) {
        auto env = environment(timings);
        return runSync(core_.executor(),
                       [host, port, identity,
                        env]() -> asio::awaitable<Attempt<std::shared_ptr<NerimSSHClient>>> {
                           std::optional<SSHFailure> failure;
                           try {
                               co_return co_await NerimSSHClient::connect(host, port, userName(),
                                                                          identity, env);
                           } catch (...) {
                               // The handler only records the description. The `co_return` stands
                               // after it, when the caught exception has already been let go and
                               // only strings and numbers travel to the test thread.
                               failure = describe(std::current_exception());
                           }
                           co_return *failure;
                       });
    }

    // Connects and expects success.
    std::shared_ptr<NerimSSHClient> connected(std::uint16_t port, const NerimIdentity& identity,
                                              NerimSSHTimings timings = {}) {
        auto attempt = connect("127.0.0.1", port, identity, timings);
        if (auto* failure = std::get_if<SSHFailure>(&attempt)) {
            // `ADD_FAILURE` marks the test failed but does not stop it, and the fatal `ASSERT_`
            // macros cannot be used in a function that returns a value. Callers therefore have to
            // assert that the pointer is not null.
            ADD_FAILURE() << "connect failed: " << failure->type << ": " << failure->text;
            return nullptr;
        }
        return std::get<0>(attempt);
    }

    // A null client is ignored, so clean-up can call this after a connection that never came
    // about.
    void close(const std::shared_ptr<NerimSSHClient>& client) {
        if (client) {
            runSync(core_.executor(), [client]() { return client->close(); });
        }
    }

    // Hands a refused or timed-out shell back as a value; `shell` is the variant that fails the
    // test. The name given to the terminal is always "shell", and tests check it in the summary.
    Attempt<std::shared_ptr<NerimSSHTerminalAttachment>>
    openShell(const std::shared_ptr<NerimSSHClient>& client, std::uint32_t rows = 24,
              std::uint32_t columns = 80) {
        return runSync(
            core_.executor(),
            [client, rows,
             columns]() -> asio::awaitable<Attempt<std::shared_ptr<NerimSSHTerminalAttachment>>> {
                std::optional<SSHFailure> failure;
                try {
                    co_return co_await client->openShell("shell", rows, columns);
                } catch (...) {
                    failure = describe(std::current_exception());
                }
                co_return *failure;
            });
    }

    // Like `connected`, this records the failure and returns null, so the caller still has to
    // assert the pointer.
    std::shared_ptr<NerimSSHTerminalAttachment> shell(const std::shared_ptr<NerimSSHClient>& client,
                                                      std::uint32_t rows = 24,
                                                      std::uint32_t columns = 80) {
        auto attempt = openShell(client, rows, columns);
        if (auto* failure = std::get_if<SSHFailure>(&attempt)) {
            ADD_FAILURE() << "openShell failed: " << failure->type << ": " << failure->text;
            return nullptr;
        }
        return std::get<0>(attempt);
    }

    // Runs an operation that returns nothing; its failure, if any.
    template <class F>
    std::optional<SSHFailure> attempt(F operation,
                                      std::chrono::seconds timeout = std::chrono::seconds(20)) {
        return runSync(
            core_.executor(),
            [operation]() mutable -> asio::awaitable<std::optional<SSHFailure>> {
                std::optional<SSHFailure> failure;
                try {
                    // The operation is called inside the `try`, so an exception thrown while
                    // creating the awaitable is described just like one thrown while awaiting it.
                    co_await operation();
                } catch (...) {
                    failure = describe(std::current_exception());
                }
                co_return failure;
            },
            timeout);
    }

    // The bytes go out as given: a command needs its own trailing newline before the shell runs
    // it.
    std::optional<SSHFailure> send(const std::shared_ptr<NerimSSHTerminalAttachment>& attachment,
                                   std::string bytes) {
        return attempt([attachment, bytes]() { return attachment->send(bytes); });
    }

    // Reads events until the stream ends.
    ShellTranscript readToEnd(const std::shared_ptr<NerimSSHTerminalAttachment>& attachment,
                              std::chrono::seconds timeout = std::chrono::seconds(10)) {
        auto events = attachment->events();
        return runSync(
            core_.executor(),
            [events]() -> asio::awaitable<ShellTranscript> {
                // Declared outside the `try`, so the events received before a failure are kept and
                // returned along with it.
                ShellTranscript transcript;
                try {
                    for (;;) {
                        auto event = co_await events.next();
                        // An empty event is the normal end of the stream and leaves `end` unset; a
                        // stream that ends with an error throws from `next` instead.
                        if (!event) {
                            break;
                        }
                        // The text has to be copied out before the event is moved into the list
                        // below.
                        if (auto* output = std::get_if<NerimTerminalEvents::Output>(&*event)) {
                            transcript.output += output->data;
                        }
                        transcript.events.push_back(std::move(*event));
                    }
                } catch (...) {
                    transcript.end = describe(std::current_exception());
                }
                co_return transcript;
            },
            timeout);
    }

    // Reads output until it contains `marker`; returns everything read.
    std::string readUntil(const std::shared_ptr<NerimSSHTerminalAttachment>& attachment,
                          const std::string& marker) {
        auto events = attachment->events();
        return runSync(core_.executor(), [events, marker]() -> asio::awaitable<std::string> {
            std::string seen;
            // Searches all the text gathered so far rather than the latest event, so a marker
            // split as "prompt-" and "42" over two events is still found. The result may hold text
            // past the marker.
            while (seen.find(marker) == std::string::npos) {
                auto event = co_await events.next();
                // If the stream ends first, the text read so far is returned without the marker,
                // so a caller that depends on it must check.
                if (!event) {
                    break;
                }
                if (auto* output = std::get_if<NerimTerminalEvents::Output>(&*event)) {
                    seen += output->data;
                }
            }
            co_return seen;
        });
    }

    // Waits until the shell runs commands: a shell stopped or killed while its start-up files
    // run may leave their locks behind on the machine.
    void awaitPrompt(const std::shared_ptr<NerimSSHTerminalAttachment>& attachment) {
        // The terminal may echo the typed line, which contains `prompt-$((6*7))`. Only a shell
        // that has run the command prints "prompt-42", so the wait cannot end on the echo.
        send(attachment, "echo prompt-$((6*7))\n");
        readUntil(attachment, "prompt-42");
    }

    // Reads through a second `UserDefaults` on the same path and not through the instance the
    // client's key store uses, so a test sees what was written to the file.
    std::optional<std::string> storedHostKey(const std::string& endpoint) const {
        return UserDefaults(defaults_->path())
            .decoded<std::string>(NerimSSHKnownHostKeys::defaultsKey(endpoint));
    }

    // Declared first and so destroyed last: the key store and the defaults are released before the
    // executor goes.
    CoreContext core_{ThreadCount{2}};
    std::filesystem::path folder_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<NerimSSHKnownHostKeys> hostKeys_;
    // Generated anew for each test object. A test server has to be given its public half before
    // the client can log in with it.
    NerimIdentity identity_ = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
};

} // namespace nerim::testing
