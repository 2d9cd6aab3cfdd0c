/*
 * Stores a text as one string plus the byte offset of each line start, so a line is a view cut out
 * on demand. The document adds syntax tokens for very long lines, computed once and then looked up
 * by line index and language.
 */
#include <cstring>

#include <ui/files/text/nerim_remote_text_document.h>

namespace nerim {

NerimRemoteTextLines::NerimRemoteTextLines(std::string text) : text_(std::move(text)) {
    // Even an empty text has one line, and a final LF opens an empty last one: "a\n" has the
    // starts 0 and 2.
    starts_.push_back(0);
    const char* data = text_.data();
    const char* end = data + text_.size();
    // After a final LF, at equals end, and memchr over zero bytes returns null, which ends the
    // loop.
    for (const char* at = data; (at = static_cast<const char*>(std::memchr(at, '\n', end - at)));) {
        ++at;
        starts_.push_back(static_cast<std::uint32_t>(at - data));
    }
}

// index must be below count(), and the view is valid only while this object lives.
std::string_view NerimRemoteTextLines::line(std::size_t index) const {
    const std::size_t begin = starts_[index];
    if (index + 1 == starts_.size()) {
        return std::string_view(text_).substr(begin);
    }
    // For "a\r\nb" the starts are 0 and 3, so end is 2 and then 1 once the CR is dropped. A CR at
    // the end of the last line stays.
    std::size_t end = starts_[index + 1] - 1; // the LF
    if (end > begin && text_[end - 1] == '\r') {
        --end;
    }
    return std::string_view(text_).substr(begin, end - begin);
}

NerimRemoteTextDocument
NerimRemoteTextDocument::withLongLineRuns(NerimSyntaxLanguage language) const {
    auto longLines = std::make_shared<NerimLongLineRuns>();
    longLines->language = language;
    for (std::size_t i = 0; i < lineCount(); ++i) {
        const auto text = line(i);
        if (text.size() > precomputedLineLength) {
            auto runs = std::make_shared<const NerimSyntaxTokens>(tokenizeLine(text, language));
            longLines->memoryBytes += runs->size() * sizeof(NerimSyntaxToken);
            longLines->runs.emplace(i, std::move(runs));
        }
    }
    auto copy = *this;
    if (!longLines->runs.empty()) {
        copy.longLines_ = std::move(longLines);
    }
    return copy;
}

std::shared_ptr<const NerimSyntaxTokens>
NerimRemoteTextDocument::longLineRuns(std::size_t index, NerimSyntaxLanguage language) const {
    // Null means no stored tokens for this line and language, not an error.
    if (!longLines_ || longLines_->language != language) {
        return nullptr;
    }
    const auto found = longLines_->runs.find(index);
    return found == longLines_->runs.end() ? nullptr : found->second;
}

bool operator==(const NerimRemoteTextLines& a, const NerimRemoteTextLines& b) {
    if (a.text_ == b.text_) {
        return true;
    }
    // Line endings do not count: "a\r\nb" equals "a\nb", since line() strips both forms.
    if (a.count() != b.count()) {
        return false;
    }
    for (std::size_t i = 0; i < a.count(); ++i) {
        if (a.line(i) != b.line(i)) {
            return false;
        }
    }
    return true;
}

} // namespace nerim
