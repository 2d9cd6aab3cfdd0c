/*
 * Chooses the icon name and the badge colours for a remote file's row. The file's kind decides the
 * icon first; only a regular file goes on to have its extension cut from the name, lowercased and
 * looked up in a fixed table, with "doc" for whatever the table lacks. The colour functions stand
 * apart from that path, and nothing here keeps state.
 */
#include <algorithm>
#include <array>
#include <string>

#include <ui/files/views/remote_file_row_style.h>
#include <ui/nerim_palette.h>

namespace nerim {
namespace {

struct ExtensionSymbol {
    std::string_view extension;
    std::string_view symbol;
};

// Extensions are written in lower case, as the lookup compares them with a lowercased one. The
// size is set by hand: raise it with each new entry, or the array does not compile.
constexpr std::array<ExtensionSymbol, 31> extensionSymbols{{
    {"png", "photo"},      {"jpg", "photo"},        {"jpeg", "photo"},     {"gif", "photo"},
    {"heic", "photo"},     {"webp", "photo"},       {"mov", "film"},       {"mp4", "film"},
    {"m4v", "film"},       {"mp3", "waveform"},     {"m4a", "waveform"},   {"wav", "waveform"},
    {"flac", "waveform"},  {"pdf", "doc.richtext"}, {"zip", "archivebox"}, {"gz", "archivebox"},
    {"bz2", "archivebox"}, {"xz", "archivebox"},    {"tar", "archivebox"}, {"swift", "doc.text"},
    {"rs", "doc.text"},    {"c", "doc.text"},       {"h", "doc.text"},     {"js", "doc.text"},
    {"ts", "doc.text"},    {"py", "doc.text"},      {"sh", "doc.text"},    {"json", "doc.text"},
    {"yaml", "doc.text"},  {"yml", "doc.text"},     {"", "doc"},
}};

// A dot that starts the name marks a hidden file, not an extension.
std::string extensionOf(const std::string& name) {
    // Only the last dot counts: "a.tar.gz" gives "gz", while ".bashrc" and "notes." give nothing.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    auto extension = name.substr(dot + 1);
    // Changes ASCII letters only, so the bytes of other UTF-8 characters pass through untouched
    // whatever the locale.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return extension;
}

} // namespace

std::string_view remoteFileIconName(const NerimRemoteFile& file) {
    switch (file.kind) {
    case NerimRemoteFileKind::directory:
        return "folder.fill";
    case NerimRemoteFileKind::symbolicLink:
        return "link";
    case NerimRemoteFileKind::other:
        return "doc.questionmark";
    case NerimRemoteFileKind::regular:
        break;
    }
    const auto extension = extensionOf(file.name());
    if (!extension.empty()) {
        for (const auto& entry : extensionSymbols) {
            if (entry.extension == extension) {
                return entry.symbol;
            }
        }
    }
    return "doc";
}

QColor remoteSystemRed() {
    return QColor::fromRgbF(1.0f, 0.27f, 0.23f);
}

QColor remoteGitBadgeColor(std::string_view badge) {
    if (badge == "A" || badge == "?") {
        return NerimPalette::live();
    }
    if (badge == "D" || badge == "U") {
        return remoteSystemRed();
    }
    // Any other badge, an empty one included, gets the pending colour.
    return NerimPalette::pending();
}

} // namespace nerim
