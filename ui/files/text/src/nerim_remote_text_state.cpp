/*
 * Keeps what a remote text view shows: the document, loading flag, error, generation and syntax
 * runs cached per line. The setters notify observers before the field changes, so willChange runs
 * while the old value still stands. renderedLine tries the document's own runs for long lines,
 * then a cache, then tokenizes.
 */
#include <ui/files/text/nerim_remote_text_state.h>

namespace nerim {

NerimRemoteTextState::Runs NerimRemoteTextState::renderedLine(std::string_view line,
                                                              std::size_t index,
                                                              NerimSyntaxLanguage language) {
    if (line.size() > NerimRemoteTextDocument::precomputedLineLength && document_) {
        if (auto runs = document_->longLineRuns(index, language)) {
            return runs;
        }
    }
    const bool isLong = line.size() > longestCachedLine;
    auto& cache = isLong ? longLines_ : renderedLines_;
    // Entries are keyed by line index alone, so after the text or language changes
    // clearRenderedLines must run, or the old runs come back.
    if (const auto found = cache.find(index); found != cache.end()) {
        return found->second;
    }
    auto runs = std::make_shared<const NerimSyntaxTokens>(tokenizeLine(line, language));
    if (isLong) {
        longLineBytes_ += runs->size() * sizeof(NerimSyntaxToken);
        longLines_.emplace(index, runs);
        return runs;
    }
    // A full cache is dropped whole rather than entry by entry; runs already handed out live on
    // through their shared pointers.
    if (renderedLines_.size() >= renderedLineLimit) {
        renderedLines_.clear();
    }
    renderedLines_.emplace(index, runs);
    return runs;
}

void NerimRemoteTextState::setDocument(std::optional<NerimRemoteTextDocument> document) {
    documentObservers_.willChange();
    document_ = std::move(document);
}

void NerimRemoteTextState::setIsLoading(bool loading) {
    if (isLoading_ == loading) {
        return;
    }
    isLoadingObservers_.willChange();
    isLoading_ = loading;
}

void NerimRemoteTextState::setErrorMessage(std::optional<std::string> message) {
    if (errorMessage_ == message) {
        return;
    }
    errorMessageObservers_.willChange();
    errorMessage_ = std::move(message);
}

void NerimRemoteTextState::raiseGeneration() {
    generationObservers_.willChange();
    ++generation_;
}

void NerimRemoteTextState::clearRenderedLines() {
    renderedLines_.clear();
    longLines_.clear();
    longLineBytes_ = 0;
}

} // namespace nerim
