/*
 * Holds the identity library's user-facing messages as compile-time pairs of a Chinese key and an
 * English entry. Code that reports a failure can name one constant, while code that builds a
 * translation table can walk the array at the end, so both draw on the same literals. The Chinese
 * wording is itself the lookup key, so editing it changes the key as well as the text. A new
 * message needs its own constant and a place in the array, because nothing links the two
 * automatically.
 */
#pragma once

#include <array>
#include <string_view>

namespace nerim {

// A user-facing text of this library: the Chinese key the localization looks
// up, and its English entry for the English table.
struct IdentityText {
    // Both views point at string literals, which live as long as the program, so an IdentityText
    // can be copied and kept freely.
    std::string_view key;
    std::string_view english;
};

namespace identity_texts {

inline constexpr IdentityText unsupportedFormat{
    "请选择 Ed25519 或 RSA OpenSSH 私钥，或者 PKCS#1/PKCS#8 RSA 私钥",
    "Choose an Ed25519 or RSA OpenSSH private key, or a PKCS#1/PKCS#8 RSA private key"};
inline constexpr IdentityText encryptedKeyUnsupported{
    "当前版本暂不支持加密的 OpenSSH 私钥",
    "Encrypted OpenSSH private keys are not supported in this version"};
inline constexpr IdentityText multipleKeysUnsupported{
    "一个文件中包含多把密钥，当前版本无法导入",
    "The file contains more than one key; this version cannot import it"};
inline constexpr IdentityText unsupportedAlgorithm{
    "当前 Nerim 仅支持 Ed25519 和 RSA 用户密钥",
    "Nerim currently supports only Ed25519 and RSA user keys"};
// The 2048 is plain text in both strings and is not tied to a constant, so a different minimum
// means editing the key and the English together.
inline constexpr IdentityText insecureRSAKeySize{"RSA 密钥至少需要 2048 位",
                                                 "RSA keys need at least 2048 bits"};
// NerimIdentityImportErrorKind has no kind of this name, and its finer kinds such as truncated and
// invalidPadding have no constant of their own here.
inline constexpr IdentityText damagedKey{
    "OpenSSH 私钥格式无效或文件已损坏",
    "The OpenSSH private key is invalid or the file is damaged"};

// The key says Keychain where the English says key store; the two need not match word for word,
// but a lookup needs the key exactly as written.
inline constexpr IdentityText missingData{"Keychain 返回了空密钥",
                                          "The key store returned an empty key"};
inline constexpr IdentityText authenticationFailed{"本地身份验证失败",
                                                   "Local authentication failed"};
inline constexpr IdentityText authenticationUnavailable{
    "设备无法进行本地身份验证", "This device cannot perform local authentication"};
inline constexpr IdentityText synchronizationPending{
    "未找到此 Host 引用的私钥。它可能尚未同步，或属于旧版签名的 Keychain "
    "访问组；若持续出现，请在密钥管理中对这把 Key "
    "选择“重新导入”",
    "The private key this host refers to was not found. It may not have been synchronized yet, or "
    "it belongs to the key store access group of an older signed build; if this persists, choose "
    "\u201cRe-import\u201d for this key in the key manager"};
inline constexpr IdentityText importedKeyMismatch{
    "选择的私钥与这条 Key 记录的公钥不匹配",
    "The chosen private key does not match the public key of this key record"};
// Status -34018 (missing entitlement): the Secret Service refused access.
inline constexpr IdentityText accessDenied{
    "Secret Service 拒绝了 Nerim Shell 对密钥存储的访问",
    "The Secret Service refused Nerim Shell access to the key store"};
// The user-presence check cannot ask: no polkit authority, no authentication agent, or the
// project's action not installed.
inline constexpr IdentityText polkitAuthorityMissing{
    "没有 polkit 授权服务应答，无法解锁私钥。请安装并启动 polkit（Debian 软件包 "
    "polkitd）后重试。",
    "No polkit authority answers, so the key cannot be unlocked. Install and start polkit (the "
    "Debian package polkitd), then try again."};
inline constexpr IdentityText polkitAgentMissing{
    "没有正在运行的 polkit 身份验证代理来询问密码。请启动桌面的身份验证代理（GNOME、KDE、Xfce "
    "等完整桌面会自动运行；其他环境可运行 lxpolkit 或 polkit-gnome）后重试。",
    "No polkit authentication agent is running to ask for your password. Start your desktop's "
    "agent (GNOME, KDE, Xfce and the other full desktops run one; elsewhere run lxpolkit or "
    "polkit-gnome), then try again."};
// Names the policy file to install, not the action inside it, which
// PolkitUserPresenceGate::actionID calls app.nerim-shell.unlock-key. Renaming the file means
// changing both strings here.
inline constexpr IdentityText polkitActionMissing{
    "polkit 中没有 Nerim Shell 的解锁操作。请将 app.nerim-shell.policy 安装到 "
    "/usr/share/polkit-1/actions 后重试。",
    "polkit does not know Nerim Shell's unlock action. Install app.nerim-shell.policy into "
    "/usr/share/polkit-1/actions, then try again."};
// Prefix of a status without a message of its own; the code follows in decimal.
inline constexpr IdentityText statusPrefix{"Keychain 错误：", "Key store error: "};

// The key store's own texts for the statuses it knows.
inline constexpr IdentityText userCanceled{"操作已取消。", "The operation was cancelled."};
inline constexpr IdentityText notAvailable{
    "没有可用的 Secret Service。请启动 GNOME Keyring 等密钥环后重试。",
    "No Secret Service is available. Start a keyring such as GNOME Keyring and try again."};
inline constexpr IdentityText duplicateItem{"密钥环中已存在指定的项目。",
                                            "The specified item already exists in the keyring."};
// Speaks of any keyring item, whereas synchronizationPending is about the private key a host
// refers to and suggests importing it again.
inline constexpr IdentityText itemNotFound{"在密钥环中找不到指定的项目。",
                                           "The specified item could not be found in the keyring."};
inline constexpr IdentityText interactionNotAllowed{
    "密钥环已锁定。请解锁后重试。", "The keyring is locked. Unlock it and try again."};
inline constexpr IdentityText undecodable{"无法解码所提供的数据。",
                                          "Unable to decode the provided data."};
inline constexpr IdentityText serviceFailed{"Secret Service 出错。", "The Secret Service failed."};

// The element type and the length are deduced from the list, so adding an entry needs no count to
// be updated. A constant left out still compiles, but code that walks this array will not see it.
// The entry statusPrefix is only the start of a message: with status -50 appended, the whole
// string is no longer equal to any key listed here.
inline constexpr std::array all{unsupportedFormat,
                                encryptedKeyUnsupported,
                                multipleKeysUnsupported,
                                unsupportedAlgorithm,
                                insecureRSAKeySize,
                                damagedKey,
                                missingData,
                                authenticationFailed,
                                authenticationUnavailable,
                                synchronizationPending,
                                importedKeyMismatch,
                                accessDenied,
                                statusPrefix,
                                userCanceled,
                                notAvailable,
                                duplicateItem,
                                itemNotFound,
                                interactionNotAllowed,
                                undecodable,
                                serviceFailed,
                                polkitAuthorityMissing,
                                polkitAgentMissing,
                                polkitActionMissing};

} // namespace identity_texts
} // namespace nerim
