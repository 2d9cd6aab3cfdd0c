/*
 * Maps each cache error kind to a fixed message that doubles as the localization key;
 * errorDescription looks it up and puts in the file size.
 */
#include <ui/files/text/nerim_remote_text_cache_error.h>

namespace nerim {

const char* NerimRemoteTextCacheError::key(Kind kind) noexcept {
    switch (kind) {
    case Kind::tooLarge:
        return "文件大小为 %@，只读查看器最多打开 5 MB";
    case Kind::unsupportedEncoding:
        return "文件不是支持的文本编码，可能是二进制文件";
    case Kind::memoryCapacity:
        return "可见文件缓存已达到内存上限，请关闭其他文件后重试。";
    }
    return "";
}

std::string
NerimRemoteTextCacheError::errorDescription(const NerimLocalization& localization,
                                            const NerimByteCountFormat& formatBytes) const {
    auto text = localization.text(key(kind()));
    if (kind() == Kind::tooLarge) {
        const auto marker = text.find("%@");
        // A translation without the marker is returned unchanged, and an empty formatBytes falls
        // back to the plain byte number.
        if (marker != std::string::npos) {
            text.replace(marker, 2, formatBytes ? formatBytes(size_) : std::to_string(size_));
        }
    }
    return text;
}

} // namespace nerim
