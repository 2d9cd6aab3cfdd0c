/*
 * Checks the sentence localizedErrorText gives for an exception, in English and in Simplified
 * Chinese. A row of the table at the end holds a factory for the exception and the two texts
 * expected for it, and one parameterized test body runs for each row. The fixture stores the
 * language in a defaults file inside a temporary folder, and the localization built over those
 * defaults is handed to the function under test. The rows run from the program's own error types
 * through standard library exceptions to a thrown value that is no exception class.
 */
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include <core/client/nerim_transport_error.h>
#include <core/hosts/nerim_remote_file_error.h>
#include <core/identity/nerim_identity_import_error.h>
#include <core/identity/nerim_keychain_error.h>
#include <core/platform/user_defaults.h>
#include <core/ssh/nerim_ssh_error.h>
#include <core/ssh/sftp/nerim_sftp_error.h>
#include <protocol/nerim_protocol_error.h>
#include <support/temporary_folder.h>
#include <ui/model/nerim_error_text.h>

namespace nerim {
namespace {

// The error is held as a factory because the test asks for it twice, once per language, and gets a
// fresh exception_ptr each time.
struct ErrorTextCase {
    const char* name;
    std::function<std::exception_ptr()> error;
    const char* english;
    const char* chinese;

    // GoogleTest finds this by argument-dependent lookup. The suite below passes no name
    // generator, so its tests are only numbered, and this output is what links a failing number to
    // its row.
    friend void PrintTo(const ErrorTextCase& c, std::ostream* out) { *out << c.name; }
};

// E is deduced from the argument's static type and make_exception_ptr copies exactly that type, so
// pass the concrete error: through a reference to a base class the copy would be sliced and
// another sentence chosen.
template <class E>
std::function<std::exception_ptr()> failing(E error) {
    return [error] { return std::make_exception_ptr(error); };
}

class ErrorTextTest : public ::testing::TestWithParam<ErrorTextCase> {
protected:
    // The language goes through the same UserDefaults object that localization_ was built over, so
    // the setting has to take effect on a localization that already exists.
    std::string textIn(const char* language) {
        defaults_.setValue("nerim.app-language.v1", language);
        return localizedErrorText(GetParam().error(), &localization_);
    }

    // The order of these members matters: defaults_ takes its path from folder_ and localization_
    // is built from defaults_. Destruction runs in reverse, so the folder goes last.
    test::TemporaryFolder folder_;
    UserDefaults defaults_{folder_.path() / "defaults.json"};
    NerimLocalization localization_{defaults_};
};

// Both languages are read from one localization_ in one test, so a text kept from the English call
// would fail the Chinese comparison.
TEST_P(ErrorTextTest, ShowsTheErrorInTheInterfaceLanguage) {
    EXPECT_EQ(textIn("en"), GetParam().english);
    EXPECT_EQ(textIn("zh-Hans"), GetParam().chinese);
}

using Keychain = NerimKeychainError;
// Rows often come in pairs that show where the wording branches. Status -25299 has a sentence of
// its own, while -12345 falls back to one quoting the number. The server code "auth_failed"
// selects the authentication sentence and shows only the message, while "quota" stays visible as
// "quota: too many". Details from a library or server stay untranslated in both columns. For the
// filesystem_error, the text comes from the error code and the path, so "remote file exists" does
// not appear. The int 42 has no what(), which leaves the general sentence.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorTextTest,
    ::testing::Values(
        ErrorTextCase{"KeyAlreadyInTheKeyring", failing(Keychain::fromStatus(-25299)),
                      "The specified item already exists in the keyring.",
                      "密钥环中已存在指定的项目。"},
        ErrorTextCase{"UnknownKeyringStatus", failing(Keychain::fromStatus(-12345)),
                      "Key store error: -12345", "Keychain 错误：-12345"},
        ErrorTextCase{"KeyDoesNotMatch", failing(Keychain(Keychain::Kind::importedKeyMismatch)),
                      "The chosen private key does not match the public key of this key record",
                      "选择的私钥与这条 Key 记录的公钥不匹配"},
        ErrorTextCase{"EncryptedKeyFile",
                      failing(NerimIdentityImportError(
                          NerimIdentityImportError::Kind::encryptedKeyUnsupported)),
                      "Encrypted OpenSSH private keys are not supported in this version",
                      "当前版本暂不支持加密的 OpenSSH 私钥"},
        ErrorTextCase{"SSHHostKeyChanged", failing(NerimSSHError::hostKeyChanged("lab.example:22")),
                      "The SSH host key has changed: lab.example:22",
                      "SSH 主机密钥已改变：lab.example:22"},
        ErrorTextCase{"SSHLibrary", failing(NerimSSHLibraryError("Access denied")),
                      "The SSH connection failed: Access denied", "SSH 连接失败：Access denied"},
        ErrorTextCase{"SSHNameLookup", failing(NerimSSHTransportError("Name or service not known")),
                      "The SSH connection failed: Name or service not known",
                      "SSH 连接失败：Name or service not known"},
        ErrorTextCase{"SFTPServerFailure", failing(NerimSFTPError::server(4, "Failure")),
                      "The SFTP file operation failed: Failure", "SFTP 文件操作失败：Failure"},
        ErrorTextCase{"SFTPServerWithoutMessage", failing(NerimSFTPError::server(4, "")),
                      "The SFTP file operation failed", "SFTP 文件操作失败"},
        ErrorTextCase{"SFTPVersion", failing(NerimSFTPError::unsupportedVersion(4)),
                      "Unsupported SFTP v4", "不支持 SFTP v4"},
        ErrorTextCase{"ServerRefusesTheKey",
                      failing(NerimProtocolError::server("auth_failed", "unknown key")),
                      "The server refused the authentication: unknown key",
                      "服务端拒绝了身份验证：unknown key"},
        ErrorTextCase{"ServerError", failing(NerimProtocolError::server("quota", "too many")),
                      "The server returned an error: quota: too many",
                      "服务端返回了错误：quota: too many"},
        ErrorTextCase{"NameLookup",
                      failing(NerimTransportError::native("Name or service not known")),
                      "The QUIC connection failed: Name or service not known",
                      "QUIC 连接失败：Name or service not known"},
        ErrorTextCase{"QUICTimeout", failing(NerimTransportError::timedOut()),
                      "The QUIC connection failed: QUIC connection setup timed out",
                      "QUIC 连接失败：QUIC connection setup timed out"},
        ErrorTextCase{"QUICPortRefused", failing(NerimTransportError::portRefused()),
                      "The QUIC connection was refused: nothing listens on the host's UDP port",
                      "QUIC 连接被拒绝：主机的 UDP 端口上没有服务在监听"},
        ErrorTextCase{
            "RemoteFileExists",
            failing(std::filesystem::filesystem_error(
                "remote file exists", "/srv/a.txt", std::make_error_code(std::errc::file_exists))),
            "The file operation failed: File exists (/srv/a.txt)",
            "文件操作失败：File exists (/srv/a.txt)"},
        ErrorTextCase{"HostNotConnected",
                      failing(NerimRemoteFileError(NerimRemoteFileErrorKind::disconnected)),
                      "The host is not connected", "Host 尚未连接"},
        ErrorTextCase{"LibraryText", failing(std::runtime_error("bad thing")),
                      "The operation failed: bad thing", "操作失败：bad thing"},
        ErrorTextCase{"NotAnException", [] { return std::make_exception_ptr(42); },
                      "An unknown error occurred", "发生了未知错误"}));

} // namespace
} // namespace nerim
