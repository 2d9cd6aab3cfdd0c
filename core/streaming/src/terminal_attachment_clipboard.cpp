// Clipboard writes the server asks for: checked before the presentation sees them.
#include <string_view>

#include <core/streaming/terminal_attachment.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/utf8_validation.h>

namespace nerim {

namespace {

// Turns a clipboard message from the server into an event, or throws a protocol error at the first
// check that fails, so the caller gets a complete event or none. The negotiated versions are
// checked first, then the size, then that a clear carries no text and a write is valid UTF-8, and
// last the selection. The size limit is inclusive: 262,144 bytes pass, one more throws.
constexpr std::size_t maximumClipboardBytes = 262'144;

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
    if (!write.clear() && !detail::isValidUTF8(write.contents())) {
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
    // A clear leaves contents as the event was constructed; a write assigns it, even when the text
    // is empty.
    if (!write.clear()) {
        event.contents = write.contents();
    }
    return event;
}

} // namespace nerim
