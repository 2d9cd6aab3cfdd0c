// Arbitrary lines of every language against the syntax tokenizer: the first byte picks the
// language, the rest is the line. The tokens must cover the line exactly, in order, and none
// is empty but the one empty token of an empty plain or markdown line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <ui/files/text/nerim_syntax.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nerim;
    if (size == 0) {
        return 0;
    }
    constexpr int languages = static_cast<int>(NerimSyntaxLanguage::plainText) + 1;
    const auto language = static_cast<NerimSyntaxLanguage>(data[0] % languages);
    const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto tokens = tokenizeLine(line, language);
    std::size_t position = 0;
    for (const auto& token : tokens) {
        const bool emptyAllowed = line.empty() && tokens.size() == 1 &&
                                  (language == NerimSyntaxLanguage::plainText ||
                                   language == NerimSyntaxLanguage::markdown);
        if (token.begin != position || token.end < token.begin ||
            (token.end == token.begin && !emptyAllowed)) {
            std::abort();
        }
        position = token.end;
    }
    if (position != line.size()) {
        std::abort();
    }
    return 0;
}
