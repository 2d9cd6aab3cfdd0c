#pragma once

#include <array>
#include <string_view>

namespace nerim {

// A user-facing text of the SSH client: the Chinese key the localization looks up, and its
// English entry for the English table.
struct SSHText {
    std::string_view key;
    std::string_view english;
};

namespace ssh_texts {

// The endpoint (host:port) follows the text.
inline constexpr SSHText hostKeyChanged{"SSH 主机密钥已改变：", "The SSH host key has changed: "};
inline constexpr SSHText unsupportedKey{"SSH 当前仅支持 Ed25519 身份密钥",
                                        "SSH currently supports only Ed25519 identity keys"};
inline constexpr SSHText invalidChannel{"SSH 服务端返回了无效的 Session channel",
                                        "The SSH server returned an invalid session channel"};
inline constexpr SSHText authenticationClosed{
    "SSH 连接在身份认证完成前已关闭", "The SSH connection closed before authentication completed"};
inline constexpr SSHText connectionClosed{"SSH 连接已被远端关闭",
                                          "The SSH connection was closed by the remote side"};
inline constexpr SSHText timedOut{"SSH 连接超时", "The SSH connection timed out"};

inline constexpr std::array all{hostKeyChanged,       unsupportedKey,   invalidChannel,
                                authenticationClosed, connectionClosed, timedOut};

} // namespace ssh_texts
} // namespace nerim
