// Clipboard writes the server asks for: checked before the presentation sees them.
#include <string_view>

#include <core/streaming/terminal_attachment.h>
#include <protocol/nerim_protocol_error.h>

namespace nerim {

namespace {

constexpr std::size_t maximumClipboardBytes = 262'144;

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isWellFormedUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

} // namespace

NerimTerminalEvents::ClipboardWrite
NerimTerminalAttachment::handleClipboardWrite(const v1::ClipboardWrite& write,
                                              std::uint32_t semanticStateVersion,
                                              std::uint32_t clipboardWriteVersion) {
    if (semanticStateVersion < 2 || clipboardWriteVersion == 0) {
        throw NerimProtocolError::unexpectedMessage(
            "received clipboard host effect without negotiated capability");
    }
    if (write.contents().size() > maximumClipboardBytes) {
        throw NerimProtocolError::unexpectedMessage("received oversized clipboard host effect");
    }
    if (write.clear() && !write.contents().empty()) {
        throw NerimProtocolError::unexpectedMessage("clipboard clear contained data");
    }
    if (!write.clear() && !isWellFormedUTF8(write.contents())) {
        throw NerimProtocolError::unexpectedMessage("clipboard host effect is not UTF-8");
    }
    NerimTerminalEvents::ClipboardWrite event;
    if (write.selection() == v1::CLIPBOARD_SELECTION_CLIPBOARD) {
        event.selection = NerimClipboardSelection::clipboard;
    } else if (write.selection() == v1::CLIPBOARD_SELECTION_PRIMARY) {
        event.selection = NerimClipboardSelection::primary;
    } else {
        throw NerimProtocolError::unexpectedMessage("invalid clipboard selection");
    }
    if (!write.clear()) {
        event.contents = write.contents();
    }
    return event;
}

} // namespace nerim
