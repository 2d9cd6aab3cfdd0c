#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <base/error.h>

namespace nerim {

enum class NerimSFTPErrorKind { unsupportedVersion, server, invalidResponse };

// A failure of the SFTP protocol. what() is the fixed text, returned as it stands: "不支持 SFTP v"
// with the server's version, the server's status message ("SFTP 文件操作失败" when it is empty),
// or "SFTP 服务端返回了无效响应".
class NerimSFTPError : public Error<NerimSFTPErrorKind, NerimSFTPError> {
public:
    static NerimSFTPError unsupportedVersion(std::uint32_t version);
    static NerimSFTPError server(std::uint32_t code, std::string message);
    static NerimSFTPError invalidResponse();

    // The server's version of unsupportedVersion; 0 otherwise.
    std::uint32_t version() const noexcept { return version_; }
    // The status code and message of server; 0 and empty otherwise.
    std::uint32_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

private:
    NerimSFTPError(Kind kind, std::string text);

    std::uint32_t version_ = 0;
    std::uint32_t code_ = 0;
    std::string message_;
};

// A user-facing text of the SFTP client: the Chinese key the localization looks up, and its
// English entry for the English table.
struct SFTPText {
    std::string_view key;
    std::string_view english;
};

namespace sftp_texts {
// The server's version follows the text.
inline constexpr SFTPText unsupportedVersion{"不支持 SFTP v", "Unsupported SFTP v"};
inline constexpr SFTPText serverFailed{"SFTP 文件操作失败", "The SFTP file operation failed"};
inline constexpr SFTPText invalidResponse{"SFTP 服务端返回了无效响应",
                                          "The SFTP server returned an invalid response"};

inline constexpr std::array all{unsupportedVersion, serverFailed, invalidResponse};
} // namespace sftp_texts

} // namespace nerim
