#pragma once

namespace nerim {

// The keys of the texts the host workspace shows (looked up through NerimLocalization).
namespace texts {
inline constexpr const char* connectionInterrupted = "连接已中断，正在自动恢复…";
inline constexpr const char* cannotRecover = "无法恢复 Terminal：%@";
inline constexpr const char* keyLocked = "私钥已锁定，需要重新连接";
inline constexpr const char* inputRecoveryUnavailable =
    "无法访问此设备的输入恢复凭证；重新打开 Shell 时将保持只读。";
inline constexpr const char* readOnlyWarning =
    "“%@”当前为只读模式。点击标签上的眼睛图标接管编辑权后即可输入。";
inline constexpr const char* sshSessionEnded = "SSH Session 已结束，无法恢复";
} // namespace texts

} // namespace nerim
