/*
 * Gives each kind of remote file failure a fixed Chinese key, while errorDescription passes what()
 * to the localization to get the text for display.
 */
#include <core/hosts/nerim_remote_file_error.h>

namespace nerim {

const char* NerimRemoteFileError::key(Kind kind) noexcept {
    switch (kind) {
    case Kind::disconnected:
        return "Host 尚未连接";
    case Kind::unsupportedServer:
        return "服务器不支持完整的 Nerim Files/1 协议";
    case Kind::invalidTransferResponse:
        return "服务器返回了无效的文件传输状态";
    case Kind::localFileChanged:
        return "本地文件在上传过程中发生了变化";
    // Leaves the switch for the final return, which also answers a value outside the enumerators.
    case Kind::checksumMismatch:
        break;
    }
    return "文件 SHA-256 校验失败";
}

std::string NerimRemoteFileError::errorDescription(const NerimLocalization& localization) const {
    return localization.text(what());
}

} // namespace nerim
