/*
 * Maps each kind of directory cache error to a fixed message, which doubles as the lookup key for
 * its translation.
 */
#include <ui/files/model/nerim_remote_directory_cache_error.h>

namespace nerim {

const char* NerimRemoteDirectoryCacheError::key(Kind kind) noexcept {
    if (kind == Kind::repeatedCursor) {
        return "服务器返回了重复的目录分页游标。";
    }
    return "目录缓存已达到上限；请关闭不再使用的项目后重试。";
}

std::string
NerimRemoteDirectoryCacheError::errorDescription(const NerimLocalization& localization) const {
    return localization.text(what());
}

} // namespace nerim
