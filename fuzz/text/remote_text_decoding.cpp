// Arbitrary file bytes against the remote text decoder: no crash, a refusal only as the
// encoding error, and accepted text cut into lines that hold no LF and give the text back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <ui/files/text/nerim_remote_text_cache_error.h>
#include <ui/files/text/nerim_remote_text_decoding.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nerim;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    NerimDecodedText decoded;
    try {
        decoded = decodeRemoteText(bytes);
    } catch (const NerimRemoteTextCacheError& error) {
        if (error.kind() != NerimRemoteTextCacheErrorKind::unsupportedEncoding) {
            std::abort();
        }
        return 0;
    }
    const auto& lines = *decoded.lines;
    if (lines.count() == 0) {
        std::abort();
    }
    // Joining the lines with LF gives the text without the CR of each CR LF pair.
    std::string joined;
    for (std::size_t i = 0; i < lines.count(); ++i) {
        const auto line = lines.line(i);
        if (line.find('\n') != std::string_view::npos) {
            std::abort();
        }
        joined += line;
        if (i + 1 < lines.count()) {
            joined += '\n';
        }
    }
    std::string expected;
    const auto& text = lines.text();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            expected += text[i];
        }
    }
    if (joined != expected) {
        std::abort();
    }
    if (decoded.encodingName == "UTF-8" && text != bytes) {
        std::abort();
    }
    return 0;
}
