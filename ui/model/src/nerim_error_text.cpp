/*
 * Turns a caught exception into one sentence for the user. localizedErrorText rethrows the stored
 * exception, and the first catch clause that fits hands it to a Describer method, which picks a
 * text key from the error's kind and adds a detail where there is one. With a localization the key
 * is looked up there; without one the key itself serves as the text or as the pattern. Nothing is
 * kept between calls, so the result depends on the two arguments and the text tables alone.
 */
#include <filesystem>
#include <string_view>

#include <core/client/nerim_transport_error.h>
#include <core/hosts/nerim_host_sync_error.h>
#include <core/identity/identity_texts.h>
#include <core/identity/nerim_keychain_error.h>
#include <core/identity/nerim_known_hosts.h>
#include <core/ssh/nerim_ssh_error.h>
#include <core/ssh/sftp/nerim_sftp_error.h>
#include <core/ssh/ssh_texts.h>
#include <protocol/nerim_protocol_error.h>
#include <ui/model/nerim_error_text.h>
#include <ui/model/nerim_timed_out_error.h>

namespace nerim {
namespace {

// A code the server gives when it refuses the client's key.
constexpr std::string_view authenticationRefusedCode = "auth_failed";

// Borrows the localization for the length of one call and accepts null, so the methods go through
// text() and sentence() instead of using the pointer themselves.
class Describer {
public:
    explicit Describer(const NerimLocalization* localization) : localization_(localization) {}

    // Without a localization the key comes back unchanged, which is why the full sentences used as
    // keys below still read as messages.
    std::string text(std::string_view key) const {
        return localization_ ? localization_->text(key) : std::string(key);
    }

    // For patterns with one %@ placeholder. The fallback passes a span of length 1 over the local
    // argument, so the span is valid only during the formatText call.
    std::string sentence(std::string_view key, const std::string& detail) const {
        const FormatArgument argument(detail);
        return localization_ ? localization_->format(key, {argument})
                             : formatText(key, std::span(&argument, 1));
    }

    std::string keychain(const NerimKeychainError& error) const {
        // Only a status that has no text of its own falls through to the number: an unlisted
        // status 7 gives the prefix followed by "7". Other kinds, a missing entitlement and listed
        // statuses use what() as the key.
        if (error.kind() != NerimKeychainError::Kind::status ||
            error.status() == keychain_status::missingEntitlement ||
            keychainStatusText(error.status()) != nullptr) {
            return text(error.what());
        }
        return text(identity_texts::statusPrefix.key) + std::to_string(error.status());
    }

    std::string ssh(const NerimSSHError& error) const {
        // This kind needs the endpoint after its text, so the user can tell which host is meant;
        // the others are complete with what() as the key.
        if (error.kind() == NerimSSHError::Kind::hostKeyChanged) {
            return text(ssh_texts::hostKeyChanged.key) + error.endpoint();
        }
        return text(error.what());
    }

    std::string sftp(const NerimSFTPError& error) const {
        switch (error.kind()) {
        case NerimSFTPError::Kind::unsupportedVersion:
            return text(sftp_texts::unsupportedVersion.key) + std::to_string(error.version());
        case NerimSFTPError::Kind::server:
            // An empty server message would leave the sentence ending at its colon, so a fixed
            // text takes its place.
            return error.message().empty() ? text(sftp_texts::serverFailed.key)
                                           : sentence("SFTP 文件操作失败：%@", error.message());
        case NerimSFTPError::Kind::invalidResponse:
            break;
        }
        // Reached through the break above and also by a kind value outside the enumerators, so
        // every path returns a string.
        return text(sftp_texts::invalidResponse.key);
    }

    std::string protocol(const NerimProtocolError& error) const {
        using Kind = NerimProtocolError::Kind;
        // Must stay ahead of the general server branch: a refusal that arrives as a server error
        // with the code above would otherwise be reported as an ordinary server error. An empty
        // message falls back to what(), so the detail is still filled.
        if (error.kind() == Kind::authenticationFailed ||
            (error.kind() == Kind::server && error.code() == authenticationRefusedCode)) {
            return sentence("服务端拒绝了身份验证：%@",
                            error.message().empty() ? error.what() : error.message());
        }
        if (error.kind() == Kind::server) {
            return sentence("服务端返回了错误：%@", error.what());
        }
        return sentence("Nerim 协议错误：%@", error.what());
    }

    std::string transport(const NerimTransportError& error) const {
        if (error.kind() == NerimTransportError::Kind::portRefused) {
            return text("QUIC 连接被拒绝：主机的 UDP 端口上没有服务在监听");
        }
        // The library's own message, without the library's name before it.
        const bool native = error.kind() == NerimTransportError::Kind::native;
        return sentence("QUIC 连接失败：%@", native ? error.message() : error.what());
    }

    std::string knownHosts(const NerimKnownHostsError& error) const {
        if (error.kind() == NerimKnownHostsError::Kind::staleConfirmation) {
            return text("已知主机文件或信任请求已改变，请重新连接以核对证书");
        }
        return sentence("无法使用已知主机文件：%@", error.what());
    }

    std::string file(const std::filesystem::filesystem_error& error) const {
        // Uses the error code's message instead of what() and adds the first path itself, giving
        // for example "Permission denied (/tmp/a)". A second path, as in a rename, is not shown.
        auto detail = error.code().message();
        if (!error.path1().empty()) {
            detail += " (" + error.path1().string() + ")";
        }
        return sentence("文件操作失败：%@", detail);
    }

    // An error whose what() is one of our keys is looked up; any other text is a library's.
    std::string other(const std::exception& error) const {
        const std::string_view what = error.what();
        // Tested against the English table even when another language is in use, because the table
        // serves here as the list of known keys.
        if (englishTexts().contains(what)) {
            return text(what);
        }
        return sentence("操作失败：%@", std::string(what));
    }

private:
    const NerimLocalization* localization_;
};

} // namespace

// The error must hold an exception, as std::rethrow_exception requires. Handlers are tried from
// top to bottom, so a specific type has to stand above any of its bases; std::exception comes last
// of the typed ones, or it would take the filesystem errors too.
std::string localizedErrorText(const std::exception_ptr& error,
                               const NerimLocalization* localization) {
    const Describer describe(localization);
    try {
        std::rethrow_exception(error);
    } catch (const NerimKeychainError& failure) {
        return describe.keychain(failure);
    } catch (const NerimSSHError& failure) {
        return describe.ssh(failure);
    } catch (const NerimSSHLibraryError& failure) {
        return describe.sentence("SSH 连接失败：%@", failure.what());
    } catch (const NerimSSHTransportError& failure) {
        return describe.sentence("SSH 连接失败：%@", failure.what());
    } catch (const NerimSFTPError& failure) {
        return describe.sftp(failure);
    } catch (const NerimProtocolError& failure) {
        return describe.protocol(failure);
    } catch (const NerimTransportError& failure) {
        return describe.transport(failure);
    } catch (const NerimKnownHostsError& failure) {
        return describe.knownHosts(failure);
    } catch (const NerimHostSyncError& failure) {
        return failure.what(); // worded in the interface language when it was made
    } catch (const NerimTimedOutError& failure) {
        return failure.what(); // likewise
    } catch (const std::filesystem::filesystem_error& failure) {
        return describe.file(failure);
    } catch (const std::exception& failure) {
        return describe.other(failure);
    } catch (...) {
        // Catches thrown values that do not derive from std::exception and so have no what() to
        // show.
        return describe.text("发生了未知错误");
    }
}

} // namespace nerim
