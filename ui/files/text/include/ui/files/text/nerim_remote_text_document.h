#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <ui/files/text/nerim_syntax.h>

namespace nerim {

// The token runs of a document's very long lines, made once off the main thread so that no
// paint tokenizes them.
struct NerimLongLineRuns {
    NerimSyntaxLanguage language = NerimSyntaxLanguage::plainText;
    std::map<std::size_t, std::shared_ptr<const NerimSyntaxTokens>> runs;
    std::size_t memoryBytes = 0;
};

// The decoded text of a file: one UTF-8 buffer and where each line starts. Built once, then
// only read; documents share it.
class NerimRemoteTextLines {
public:
    // Cuts `text` at each LF byte: the LF is dropped, and so is one CR directly before it; a
    // lone CR stays in its line. A text without LF is one line.
    explicit NerimRemoteTextLines(std::string text);

    std::size_t count() const { return starts_.size(); }
    std::string_view line(std::size_t index) const;
    const std::string& text() const { return text_; }
    // The buffer and the line table, in bytes.
    std::size_t memoryBytes() const {
        return text_.size() + starts_.size() * sizeof(std::uint32_t);
    }

    friend bool operator==(const NerimRemoteTextLines& a, const NerimRemoteTextLines& b);

private:
    std::string text_;
    std::vector<std::uint32_t> starts_;
};

// One decoded remote text file. A value: copies share the lines (O(1)); two documents are
// equal when their lines, versions, byte counts and encoding names are.
class NerimRemoteTextDocument {
public:
    NerimRemoteTextDocument(std::shared_ptr<const NerimRemoteTextLines> lines, std::string version,
                            std::int64_t byteCount, std::string encodingName)
        : lines_(std::move(lines)), version_(std::move(version)), byteCount_(byteCount),
          encodingName_(std::move(encodingName)) {}

    const NerimRemoteTextLines& lines() const { return *lines_; }
    const std::shared_ptr<const NerimRemoteTextLines>& sharedLines() const { return lines_; }
    std::size_t lineCount() const { return lines_->count(); }
    std::string_view line(std::size_t index) const { return lines_->line(index); }
    // The remote file's version when it was read (only compared for equality).
    const std::string& version() const { return version_; }
    // The size of the file as read, a byte order mark included.
    std::int64_t byteCount() const { return byteCount_; }
    const std::string& encodingName() const { return encodingName_; }

    // Lines longer than this get their runs with the document (withLongLineRuns).
    static constexpr std::size_t precomputedLineLength = 65'536;

    // The same document with the runs of every line over precomputedLineLength in `language`;
    // linear in those lines' length, so callers run it on the blocking pool.
    NerimRemoteTextDocument withLongLineRuns(NerimSyntaxLanguage language) const;
    // The precomputed runs of a line in `language`, or none.
    std::shared_ptr<const NerimSyntaxTokens> longLineRuns(std::size_t index,
                                                          NerimSyntaxLanguage language) const;
    // What the document holds in memory: the text, its line table and the precomputed runs.
    std::size_t memoryBytes() const {
        return lines_->memoryBytes() + (longLines_ ? longLines_->memoryBytes : 0);
    }

    bool sameLines(const NerimRemoteTextDocument& other) const {
        return lines_ == other.lines_ || *lines_ == *other.lines_;
    }
    friend bool operator==(const NerimRemoteTextDocument& a, const NerimRemoteTextDocument& b) {
        return a.byteCount_ == b.byteCount_ && a.version_ == b.version_ &&
               a.encodingName_ == b.encodingName_ && a.sameLines(b);
    }

private:
    std::shared_ptr<const NerimRemoteTextLines> lines_;
    std::string version_;
    std::int64_t byteCount_ = 0;
    std::string encodingName_;
    std::shared_ptr<const NerimLongLineRuns> longLines_;
};

} // namespace nerim
