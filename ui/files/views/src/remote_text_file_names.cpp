/*
 * Decides from the name alone, without reading contents, whether a remote file is treated as text.
 * The checks run from the specific to the general: whole names, known binary extensions, absent or
 * known text extensions, and last the MIME database, which is asked only about extensions that
 * none of the sets hold. There an unknown type counts as text, and only a preview-only type is
 * turned away. A separate function cuts the file name from a path.
 */
#include <QMimeDatabase>
#include <QString>
#include <algorithm>
#include <array>
#include <unordered_set>

#include <core/client/utf8_lossy.h>
#include <ui/files/text/remote_file_names.h>
#include <ui/files/views/remote_text_file_names.h>

namespace nerim {
namespace {

using NameSet = std::unordered_set<std::string_view>;

// Entries must be lower case because the lookup lowercases the name first: "Dockerfile" is found
// as "dockerfile". The views point at string literals, which live as long as the set does.
const NameSet& remoteTextFileNames() {
    static const NameSet names{".env",     ".gitattributes", ".gitconfig",   ".gitignore",
                               ".npmrc",   ".prettierrc",    ".swiftformat", ".swiftlint.yml",
                               "brewfile", "dockerfile",     "gemfile",      "justfile",
                               "makefile", "podfile",        "procfile",     "requirements.txt"};
    return names;
}

const NameSet& remoteTextFileExtensions() {
    static const NameSet extensions{
        "bash", "c",   "cc",   "cfg",  "conf", "cpp", "css",    "csv",   "fish",  "go",
        "h",    "hpp", "html", "ini",  "java", "js",  "json",   "json5", "jsonl", "jsx",
        "kt",   "kts", "log",  "lua",  "m",    "md",  "mm",     "nix",   "plist", "proto",
        "py",   "rb",  "rs",   "scss", "sh",   "sql", "svelte", "swift", "toml",  "ts",
        "tsx",  "txt", "vue",  "xml",  "yaml", "yml", "zsh"};
    return extensions;
}

// Programs and fonts, such as "exe" or "ttf", have to be listed here: the preview check further
// down has no group for them, so without an entry they could pass as text.
const NameSet& remoteBinaryFileExtensions() {
    static const NameSet extensions{
        "7z",   "a",     "app",   "avi", "bin",  "bmp", "bz2",  "class", "dmg", "doc",
        "docx", "dylib", "eot",   "exe", "flac", "gif", "gz",   "heic",  "ico", "jar",
        "jpeg", "jpg",   "m4a",   "m4v", "mov",  "mp3", "mp4",  "o",     "otf", "pdf",
        "png",  "ppt",   "pptx",  "rar", "so",   "tar", "tiff", "ttf",   "wav", "webm",
        "webp", "woff",  "woff2", "xls", "xlsx", "xz",  "zip"};
    return extensions;
}

// The archive and compressed formats: shared-mime-info gives them no common parent.
constexpr std::array<const char*, 20> archiveTypes{"application/zip",
                                                   "application/x-tar",
                                                   "application/gzip",
                                                   "application/x-bzip",
                                                   "application/x-bzip2",
                                                   "application/x-xz",
                                                   "application/x-lzma",
                                                   "application/zstd",
                                                   "application/x-7z-compressed",
                                                   "application/vnd.rar",
                                                   "application/x-compress",
                                                   "application/x-lz4",
                                                   "application/x-lzip",
                                                   "application/x-archive",
                                                   "application/x-cpio",
                                                   "application/x-rpm",
                                                   "application/x-iso9660-image",
                                                   "application/x-apple-diskimage",
                                                   "application/vnd.debian.binary-package",
                                                   "application/vnd.ms-cab-compressed"};

// What the system preview shows and a text view cannot: images, video, audio, PDF, archives.
bool isPreviewOnlyType(const QMimeType& type) {
    const auto name = type.name();
    // The group decides even when the format is text underneath: "svg" is image/svg+xml and so
    // counts as preview-only.
    for (const char* group : {"image/", "video/", "audio/"}) {
        if (name.startsWith(QLatin1String(group))) {
            return true;
        }
    }
    if (type.inherits(QStringLiteral("application/pdf"))) {
        return true;
    }
    // Compressed tarballs and the like name their kind; the table covers the plain formats.
    if (name.contains(QLatin1String("-compressed")) || name.contains(QLatin1String("archive"))) {
        return true;
    }
    // inherits() is true for the type itself and for types derived from it, so formats packed in a
    // listed archive are caught too: "odt", for example, derives from application/zip.
    return std::ranges::any_of(
        archiveTypes, [&](const char* archive) { return type.inherits(QLatin1String(archive)); });
}

} // namespace

bool remoteIsTextFileName(std::string_view name) {
    // The whole name goes first, so a listed name is text whatever the later steps would make of
    // its extension.
    if (remoteTextFileNames().contains(asciiLowercased(name))) {
        return true;
    }
    const auto extension = asciiLowercased(pathExtension(name));
    if (remoteBinaryFileExtensions().contains(extension)) {
        return false;
    }
    if (extension.empty() || remoteTextFileExtensions().contains(extension)) {
        return true;
    }
    // Only the extension decides, as the known sets do: the probe name carries nothing else.
    const QString probe =
        QStringLiteral("f.") +
        QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
    // MatchExtension keeps the lookup to the name, so the database does not try to open a local
    // file called like the probe.
    const auto type = QMimeDatabase().mimeTypeForFile(probe, QMimeDatabase::MatchExtension);
    // For an extension it does not know, the database answers with its default type,
    // application/octet-stream. That says nothing about the file, which is then taken for text.
    if (!type.isValid() || type.isDefault()) {
        return true;
    }
    return !isPreviewOnlyType(type);
}

std::string remoteFileNameFromPath(std::string_view path) {
    const auto slash = path.rfind('/');
    // "/srv/a.txt" gives "a.txt", a path without a slash is used whole, and one ending in a slash
    // gives an empty name. Cutting before decoding splits no character, since the slash byte does
    // not occur inside a UTF-8 sequence.
    return decodeUTF8Lossy(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace nerim
