#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_reply.h>
#include <terminal/images/terminal_inline_images.h>

namespace brisel {

namespace {

bool isDelete(char action) {
    return action == 'd' || action == 'D';
}

} // namespace

void TerminalInlineImages::handleKittyGraphicsCommand(Terminal& terminal, ByteSpan body) {
    const KittyGraphicsCommand command = KittyGraphicsControl::parse(body);
    auto& pending = state_.pending();
    if (isDelete(command.control.action)) {
        pending.reset();
    }
    if (command.control.more == 1) {
        if (!pending) {
            pending = KittyGraphicsPending{command.control,
                                           std::make_shared<KittyDirectDecoder>(command.control)};
        }
        // A further chunk: only its payload counts.
        pending->decoder->feed(command.payload);
        return;
    }
    if (!pending) {
        executeKittyCommand(terminal, command.control, command.payload);
        return;
    }
    const KittyGraphicsPending whole = std::move(*pending);
    pending.reset();
    whole.decoder->feed(command.payload);
    // Only the direct medium is chunked, so a query and a transmission load the same way.
    auto decoded = whole.decoder->finish();
    execute(terminal, whole.control, [&decoded](bool) -> KittyPayloadLoad {
        if (!decoded) {
            return kitty::badPayload;
        }
        return std::move(*decoded);
    });
}

void TerminalInlineImages::executeKittyCommand(Terminal& terminal,
                                               const KittyGraphicsControl& control,
                                               ByteSpan payload) {
    execute(terminal, control, [&](bool directOnly) -> KittyPayloadLoad {
        if (!directOnly) {
            return loadKittyPayload(control, payload, policy_);
        }
        auto decoded = decodeKittyDirectPayload(control, payload);
        if (!decoded) {
            return kitty::badPayload;
        }
        return std::move(*decoded);
    });
}

void TerminalInlineImages::transmitKittyImage(Terminal& terminal,
                                              const KittyGraphicsControl& control, ByteSpan payload,
                                              bool display) {
    transmit(
        terminal, control, [&](bool) { return loadKittyPayload(control, payload, policy_); },
        display);
}

void TerminalInlineImages::execute(Terminal& terminal, const KittyGraphicsControl& control,
                                   const PayloadLoader& load) {
    switch (control.action) {
    case 'q':
        // Always the direct medium: a query never opens what it names.
        if (std::holds_alternative<std::string_view>(load(true))) {
            replyKittyError(terminal, control, kitty::badPayload);
            return;
        }
        replyKittyOK(terminal, control, control.imageId, control.imageNumber, control.placementId);
        return;
    case 't':
        transmit(terminal, control, load, false);
        return;
    case 'T':
        transmit(terminal, control, load, true);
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

void TerminalInlineImages::transmit(Terminal& terminal, const KittyGraphicsControl& control,
                                    const PayloadLoader& load, bool display) {
    if (control.imageId && control.imageNumber) {
        replyKittyError(terminal, control, "EINVAL: i and I are mutually exclusive");
        return;
    }
    auto loaded = load(false);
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
