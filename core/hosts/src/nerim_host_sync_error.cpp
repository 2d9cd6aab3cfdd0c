/*
 * Builds host sync errors with their text already localized, so a later language change does not
 * alter what() of an existing error.
 */
#include <core/hosts/nerim_host_sync_error.h>
#include <core/identity/nerim_keychain_error.h>

namespace nerim {

NerimHostSyncError NerimHostSyncError::invalidRecord(const NerimLocalization& localization) {
    return NerimHostSyncError(Kind::invalidRecord, 0,
                              localization.text("系统密钥环中的 Host 配置无法读取"));
}

NerimHostSyncError NerimHostSyncError::fromStatus(std::int32_t status,
                                                  const NerimLocalization& localization) {
    std::string text;
    // These two statuses get host-specific texts and must be tested before the general lookup,
    // which could otherwise supply its own wording. A status the lookup does not know is shown as
    // its number.
    if (status == keychain_status::notAvailable) {
        text = localization.text("系统密钥环当前不可用；Host 修改已保存在本机");
    } else if (status == keychain_status::missingEntitlement) {
        text = localization.text("Secret Service 拒绝了 Nerim Shell 对 Host 同步项的访问");
    } else if (const auto* known = keychainStatusText(status)) {
        text = localization.text(known->key);
    } else {
        text = localization.format("Host Keychain 错误：%d", {status});
    }
    return NerimHostSyncError(Kind::status, status, std::move(text));
}

} // namespace nerim
