#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

#include <ui/files/browser/remote_path_orders.h>
#include <ui/files/browser/remote_preview_cache.h>
#include <ui/files/workspace/local_download_names.h>

namespace nerim {

namespace {

// The download writes its side files beside the preview: their names must fit too.
constexpr std::size_t nameLimit = 255 - downloadSideFileSuffixBytes;
// A longer "extension" is only a dot in a long name: it is cut like the rest.
constexpr std::size_t extensionLimit = 32;

// The largest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view prefixOnBoundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    auto end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// Makes one folder 0700 (or tightens one that exists and is ours).
void makePrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::filesystem::filesystem_error("mkdir", folder,
                                                std::error_code(errno, std::generic_category()));
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

} // namespace

std::filesystem::path remotePreviewHostFolder(const std::filesystem::path& caches,
                                              const UUID& hostID) {
    return caches / "nerim-shell" / "RemotePreviews" / hostID.lowercaseString();
}

std::string remotePreviewFileName(std::string_view displayName) {
    std::string name(displayName);
    for (auto& byte : name) {
        if (byte == '/' || byte == '\0') {
            byte = '_';
        }
    }
    if (name.empty() || name == "." || name == "..") {
        return "Preview";
    }
    if (name.size() <= nameLimit) {
        return name;
    }
    std::string_view extension;
    if (const auto dot = name.rfind('.');
        dot != std::string::npos && dot > 0 && name.size() - dot <= extensionLimit) {
        extension = std::string_view(name).substr(dot);
    }
    const std::string_view stem(name.data(), name.size() - extension.size());
    std::string shortened(prefixOnBoundary(stem, nameLimit - extension.size()));
    shortened.append(extension);
    return shortened;
}

std::filesystem::path remotePreviewFile(const std::filesystem::path& caches, const UUID& hostID,
                                        const NerimRemoteFile& entry) {
    std::filesystem::create_directories(caches);
    auto folder = caches / "nerim-shell";
    makePrivateFolder(folder);
    folder /= "RemotePreviews";
    makePrivateFolder(folder);
    folder /= hostID.lowercaseString();
    makePrivateFolder(folder);
    folder /= remoteHexForm(NerimFileDigest::sha256(entry.path));
    makePrivateFolder(folder);
    return folder / remotePreviewFileName(entry.name());
}

} // namespace nerim
