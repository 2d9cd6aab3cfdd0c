/*
 * Turns connection phases, workspace states and host sync states into localized titles, and
 * compares the states that carry a message. The variant titles go through std::visit with one
 * lambda per alternative, while the phase title uses a switch. The localization object is
 * consulted on each call and nothing is kept between calls.
 */
#include <core/hosts/nerim_host_status.h>
#include <core/text/unicode_text.h>

namespace nerim {
namespace {

// Merges several lambdas into one visitor by inheriting their call operators. An alternative added
// to a variant without a matching lambda stops the std::visit call from compiling.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

std::string title(NerimConnectionPhase phase, const NerimLocalization& localization) {
    // Without a default label, compilers that check enum switches can warn about a new phase;
    // until handled, it would get the session-loading title.
    switch (phase) {
    case NerimConnectionPhase::unlockingKey:
        return localization.text("等待解锁私钥…");
    case NerimConnectionPhase::connecting:
        return localization.text("正在建立连接…");
    case NerimConnectionPhase::loadingSessions:
        break;
    }
    return localization.text("正在加载远端会话…");
}

// Canonical comparison: messages that differ only in how accents are composed count as the same
// state.
bool operator==(const NerimWorkspaceFailed& a, const NerimWorkspaceFailed& b) {
    return canonicallyEqual(a.message, b.message);
}

std::string title(const NerimWorkspaceStatus& status, const NerimLocalization& localization) {
    return std::visit(
        Overloaded{
            [&](const NerimWorkspaceReconnecting& reconnecting) {
                // The attempt is a 64-bit integer, which %lld expects. Attempt 3 fills the key as
                // "正在重连（第 3 次）".
                return localization.format("正在重连（第 %lld 次）", {reconnecting.attempt});
            },
            [&](const NerimWorkspaceFailed&) { return localization.text("连接失败"); },
            [&](const NerimWorkspaceDisconnected&) { return localization.text("未连接"); },
            [&](const NerimWorkspaceConnecting&) { return localization.text("正在连接"); },
            [&](const NerimWorkspaceConnected&) { return localization.text("已连接"); },
        },
        status);
}

bool operator==(const NerimHostSyncUnavailable& a, const NerimHostSyncUnavailable& b) {
    return canonicallyEqual(a.message, b.message);
}

std::string title(const NerimHostSyncStatus& status, const NerimLocalization& localization) {
    return std::visit(
        Overloaded{
            [&](const NerimHostSyncUnavailable&) {
                return localization.text("Keychain 同步不可用");
            },
            [&](const NerimHostSyncLocalCache&) { return localization.text("本地缓存"); },
            [&](const NerimHostSyncSyncing&) { return localization.text("正在写入 Keychain"); },
            // Linux has no iCloud Keychain: the ready state names the system keyring, looked up.
            [&](const NerimHostSyncReady&) { return localization.text("系统密钥环"); },
        },
        status);
}

} // namespace nerim
