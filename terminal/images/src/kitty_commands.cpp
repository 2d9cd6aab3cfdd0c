#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_reply.h>
#include <terminal/images/terminal_inline_images.h>

namespace brisel {

namespace {

// Base64 text that could still decode within the payload bound, with room for line breaks.
constexpr std::size_t maximumPendingText =
    static_cast<std::size_t>((kitty::maximumPayloadBytes + 2) / 3 * 4) + (1u << 20);

bool isDelete(char action) {
    return action == 'd' || action == 'D';
}

} // namespace

void TerminalInlineImages::appendChunk(KittyGraphicsPending& pending, ByteSpan payload) const {
    if (pending.overflowed) {
        return;
    }
    if (pending.base64Payload.size() + payload.size() > maximumPendingText) {
        pending.overflowed = true;
        pending.base64Payload = Bytes{};
        return;
    }
    pending.base64Payload.insert(pending.base64Payload.end(), payload.begin(), payload.end());
}

void TerminalInlineImages::handleKittyGraphicsCommand(Terminal& terminal, ByteSpan body) {
    const KittyGraphicsCommand command = KittyGraphicsControl::parse(body);
    auto& pending = state_.pending();
    if (isDelete(command.control.action)) {
        pending.reset();
    }
    if (command.control.more == 1) {
        if (!pending) {
            pending = KittyGraphicsPending{command.control, {}, false};
        }
        // A further chunk: only its payload counts.
        appendChunk(*pending, command.payload);
        return;
    }
    if (!pending) {
        executeKittyCommand(terminal, command.control, command.payload);
        return;
    }
    KittyGraphicsPending whole = std::move(*pending);
    pending.reset();
    appendChunk(whole, command.payload);
    if (whole.overflowed) {
        replyKittyError(terminal, whole.control, kitty::badPayload);
        return;
    }
    executeKittyCommand(terminal, whole.control, whole.base64Payload);
}

void TerminalInlineImages::executeKittyCommand(Terminal& terminal,
                                               const KittyGraphicsControl& control,
                                               ByteSpan payload) {
    switch (control.action) {
    case 'q':
        query(terminal, control, payload);
        return;
    case 't':
        transmitKittyImage(terminal, control, payload, false);
        return;
    case 'T':
        transmitKittyImage(terminal, control, payload, true);
        return;
    case 'p':
    case 'd':
    case 'D':
        return; // placements and their deletion are not built yet
    default:
        replyKittyError(terminal, control, "EINVAL: unsupported action");
        return;
    }
}

void TerminalInlineImages::query(Terminal& terminal, const KittyGraphicsControl& control,
                                 ByteSpan payload) {
    // Always the direct medium: a query never opens what it names.
    if (!decodeKittyDirectPayload(control, payload)) {
        replyKittyError(terminal, control, kitty::badPayload);
        return;
    }
    replyKittyOK(terminal, control, control.imageId, control.imageNumber, control.placementId);
}

void TerminalInlineImages::transmitKittyImage(Terminal& terminal,
                                              const KittyGraphicsControl& control, ByteSpan payload,
                                              bool display) {
    if (control.imageId && control.imageNumber) {
        replyKittyError(terminal, control, "EINVAL: i and I are mutually exclusive");
        return;
    }
    auto loaded = loadKittyPayload(control, payload, policy_);
    if (const auto* error = std::get_if<std::string_view>(&loaded)) {
        replyKittyError(terminal, control, *error);
        return;
    }
    auto& decoded = std::get<KittyGraphicsPayload>(loaded);
    std::uint32_t id = 0;
    if (control.imageNumber) {
        id = state_.allocateImageId();
    } else if (control.imageId) {
        id = *control.imageId;
    } else {
        // Neither id nor number: nothing to keep (a transmit-and-display shows it once when
        // placements exist).
        (void)display;
        return;
    }
    storeKittyImage(terminal, std::move(decoded), id, control.imageNumber);
    // A transmit-and-display answers as a transmit until placements exist.
    replyKittyOK(terminal, control, id, control.imageNumber, control.placementId);
}

} // namespace brisel
