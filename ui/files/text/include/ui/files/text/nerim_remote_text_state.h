#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <ui/files/text/nerim_remote_text_document.h>
#include <ui/files/text/nerim_syntax.h>
#include <ui/model/nerim_observers.h>

namespace nerim {

class NerimRemoteTextCache;

// The observable text of one remote path: what the viewer shows and its coloured lines. Each
// published property has its own observers, told before it changes; the rendered lines are
// not published. Only its cache changes it.
// Owning executor: the cache's main executor.
class NerimRemoteTextState {
public:
    // Lines longer than this are coloured once and kept apart from the short-line cache.
    static constexpr std::size_t longestCachedLine = 8'192;
    static constexpr std::size_t renderedLineLimit = 256;

    using Runs = std::shared_ptr<const NerimSyntaxTokens>;

    const std::optional<NerimRemoteTextDocument>& document() const { return document_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    std::uint64_t generation() const { return generation_; }

    NerimObservers& documentObservers() { return documentObservers_; }
    NerimObservers& isLoadingObservers() { return isLoadingObservers_; }
    NerimObservers& errorMessageObservers() { return errorMessageObservers_; }
    NerimObservers& generationObservers() { return generationObservers_; }

    // The token runs of one line of the document (byte ranges of `line`, with their kinds);
    // the viewer maps the kinds to colours (nerimSyntaxStyle). Lines over 64 KiB come with the
    // document, tokenized on the blocking pool when it was loaded.
    Runs renderedLine(std::string_view line, std::size_t index, NerimSyntaxLanguage language);
    std::size_t renderedLineCount() const { return renderedLines_.size(); }
    std::size_t longLineCount() const { return longLines_.size(); }
    // What the rendered lines hold beside the document, in bytes.
    std::size_t renderedMemoryBytes() const { return longLineBytes_; }

private:
    friend class NerimRemoteTextCache;

    void setDocument(std::optional<NerimRemoteTextDocument> document);
    void setIsLoading(bool loading);
    void setErrorMessage(std::optional<std::string> message);
    void raiseGeneration();
    void clearRenderedLines();

    std::optional<NerimRemoteTextDocument> document_;
    bool isLoading_ = false;
    std::optional<std::string> errorMessage_;
    std::uint64_t generation_ = 0;
    std::map<std::size_t, Runs> renderedLines_;
    // Lines over longestCachedLine, kept until the lines change: tokenizing one again at
    // every paint would stall the window.
    std::map<std::size_t, Runs> longLines_;
    std::size_t longLineBytes_ = 0;

    NerimObservers documentObservers_;
    NerimObservers isLoadingObservers_;
    NerimObservers errorMessageObservers_;
    NerimObservers generationObservers_;
};

} // namespace nerim
