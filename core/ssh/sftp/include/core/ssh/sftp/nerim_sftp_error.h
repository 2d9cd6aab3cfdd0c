#pragma once

#include <cstdint>
#include <string>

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

namespace sftp_texts {
inline constexpr const char* unsupportedVersion = "不支持 SFTP v";
inline constexpr const char* serverFailed = "SFTP 文件操作失败";
inline constexpr const char* invalidResponse = "SFTP 服务端返回了无效响应";
} // namespace sftp_texts

} // namespace nerim
