/*
 * Loads and replaces a known-hosts file and edits its text in memory. The editing functions take
 * the complete contents and return new text without touching the disk, so a change runs from
 * readKnownHostsFile through replaceHostLines or appendHostLine to writeKnownHostsFile. Lookup and
 * replacement share one line splitter, so they agree on what counts as a host key.
 */
#include "known_hosts_file.h"

#include <cerrno>
#include <cstring>

#include <base/unique_fd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/identity/nerim_known_hosts.h>
#include <core/platform/replace_file.h>

namespace nerim::identity_detail {
namespace {

using Kind = NerimKnownHostsError::Kind;

[[noreturn]] void fail(Kind kind, const char* verb, const std::filesystem::path& file, int error) {
    throw NerimKnownHostsError(kind, std::string("cannot ") + verb + " the known-hosts file " +
                                         file.string() + ": " + std::strerror(error));
}

// The views point into the contents given to linesOf, which must outlive them. Blank and comment
// lines keep both fields empty.
struct Line {
    std::string_view text;        // without its line end
    std::string_view hostKey;     // first field
    std::string_view fingerprint; // second field
};

// Returns every line, comments and blanks included, so that replaceHostLines can write them back.
// A final line end adds no extra line: "a\n\nb\n" gives "a", "" and "b".
std::vector<Line> linesOf(std::string_view contents) {
    std::vector<Line> lines;
    while (!contents.empty()) {
        const auto end = contents.find('\n');
        const auto text = contents.substr(0, end);
        contents = end == std::string_view::npos ? std::string_view{} : contents.substr(end + 1);
        Line line{text, {}, {}};
        const auto fieldStart = text.find_first_not_of(" \t\r");
        if (fieldStart != std::string_view::npos && text[fieldStart] != '#') {
            const auto fieldEnd = text.find_first_of(" \t\r", fieldStart);
            // Without a separator fieldEnd is npos; the difference is still larger than the rest
            // of the line, and substr cuts it to what is there.
            line.hostKey = text.substr(fieldStart, fieldEnd - fieldStart);
            if (fieldEnd != std::string_view::npos) {
                const auto second = text.find_first_not_of(" \t\r", fieldEnd);
                if (second != std::string_view::npos) {
                    line.fingerprint =
                        text.substr(second, text.find_first_of(" \t\r", second) - second);
                }
            }
        }
        lines.push_back(line);
    }
    return lines;
}

std::string hostLine(std::string_view hostKey, std::string_view fingerprint) {
    return std::string(hostKey) + ' ' + std::string(fingerprint) + '\n';
}

} // namespace

std::string readKnownHostsFile(const std::filesystem::path& file) {
    UniqueFd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.get() < 0) {
        // A file that does not exist yet means no known hosts. Other errors throw, so an
        // unreadable file is not mistaken for an empty one.
        if (errno == ENOENT) {
            return {};
        }
        fail(Kind::unreadableFile, "read", file, errno);
    }
    std::string contents;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n == 0) {
            return contents;
        }
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) {
                continue;
            }
            fail(Kind::unreadableFile, "read", file, errno);
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
}

void writeKnownHostsFile(const std::filesystem::path& file, std::string_view contents) {
    const auto folder = file.parent_path();
    std::error_code error;
    // A bare file name has no parent path, and there is then no folder to create.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            fail(Kind::writeFailed, "write", file, error.value());
        }
        ::chmod(folder.c_str(), 0700);
    }
    // The temporary name lies in the target's own folder because a rename cannot cross file
    // systems.
    if (const auto failure = replaceFile(
            file, contents, (folder / (file.filename().string() + ".XXXXXX")).string())) {
        fail(Kind::writeFailed, "write", file, failure->error);
    }
}

// Compares the host key exactly, including letter case. Results keep file order and duplicates,
// and a line without a fingerprint is left out.
std::vector<std::string> fingerprintsOf(std::string_view contents, std::string_view hostKey) {
    std::vector<std::string> out;
    for (const auto& line : linesOf(contents)) {
        if (line.hostKey == hostKey && !line.fingerprint.empty()) {
            out.emplace_back(line.fingerprint);
        }
    }
    return out;
}

// The new line takes the place of the first match and later matches are dropped. Setting D for h
// turns "h A", "x B", "h C" into "h D", "x B"; with no match the line goes at the end. The host
// key must not be empty, as it would match blank and comment lines.
std::string replaceHostLines(std::string_view contents, std::string_view hostKey,
                             std::string_view fingerprint) {
    std::string out;
    bool written = false;
    for (const auto& line : linesOf(contents)) {
        if (line.hostKey == hostKey) {
            if (!written) {
                out += hostLine(hostKey, fingerprint);
                written = true;
            }
            continue;
        }
        out += line.text;
        out += '\n';
    }
    if (!written) {
        out += hostLine(hostKey, fingerprint);
    }
    return out;
}

std::string appendHostLine(std::string_view contents, std::string_view hostKey,
                           std::string_view fingerprint) {
    std::string out(contents);
    // Without this the new entry would run on from an unterminated last line.
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    return out + hostLine(hostKey, fingerprint);
}

} // namespace nerim::identity_detail
