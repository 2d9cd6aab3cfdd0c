/*
 * Carries out kitty graphics commands: a body is parsed, chunks are joined, pixels are loaded, and
 * the image is then queried, stored, shown or deleted. A body either adds to the transmission kept
 * in state_.pending() between calls or goes on as a complete command to execute, which switches on
 * the action letter. A loader callable hides where the bytes come from, so inline data, joined
 * chunks and a reader's result share one path from there. With a reader, the terminal's output is
 * held until the result is in, which keeps effects in command order.
 */
#include <new>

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
        // Without this reset a delete sent between chunks would be taken for the last chunk, and
        // the first chunk's control would run in its place.
        pending.reset();
    }
    if (command.control.more == 1) {
        // The first chunk's control is kept for the whole transmission: chunks with more = 1, 1, 0
        // run once, at the third, with the keys of the first.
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
    // The slot is emptied before anything runs, so the next command starts afresh even if this one
    // ends in an error.
    const KittyGraphicsPending whole = std::move(*pending);
    pending.reset();
    whole.decoder->feed(command.payload);
    // Only the direct medium is chunked, so a query and a transmission load the same way.
    auto decoded = whole.decoder->finish();
    // The loader moves the decoded payload out and so can deliver it only once; execute calls a
    // loader at most once per command and before it returns, which the capture by reference needs
    // too.
    execute(terminal, whole.control, [&decoded](bool) -> KittyPayloadLoad {
        if (!decoded) {
            return kitty::badPayload;
        }
        return std::move(*decoded);
    });
}

// With a reader this may return before the command has taken effect; without one, loading, effect
// and reply are done on return.
void TerminalInlineImages::executeKittyCommand(Terminal& terminal,
                                               const KittyGraphicsControl& control,
                                               ByteSpan payload) {
    if (mediaReader_ && readsKittyLocalMedium(control, policy_)) {
        startMediaRead(terminal, control, payload);
        return;
    }
    execute(terminal, control,
            [&](bool) -> KittyPayloadLoad { return loadKittyPayload(control, payload, policy_); });
}

void TerminalInlineImages::startMediaRead(Terminal& terminal, const KittyGraphicsControl& control,
                                          ByteSpan payload) {
    // The reply, the store and the placement come where the command stood in the output.
    const std::weak_ptr<Terminal*> hold = terminal.holdOutput();
    // Control, payload bytes and policy are copied because the read runs on another thread,
    // perhaps after the span's buffer is gone, and must not touch this object.
    auto read = [control, name = Bytes(payload.begin(), payload.end()),
                 policy = policy_]() -> KittyPayloadLoad {
        // An allocation failure becomes an ordinary load error, so it ends in an error reply
        // instead of an exception on the reader's thread.
        try {
            return loadKittyPayload(control, name, policy);
        } catch (const std::bad_alloc&) {
            return kitty::badPayload;
        }
    };
    // Runs on the terminal's thread, as it changes the store without locks. Weak pointers let the
    // terminal or its images go while a read is still under way.
    auto finish = [hold, images = std::weak_ptr<TerminalInlineImages*>(alive_),
                   control](KittyPayloadLoad loaded) {
        const auto held = hold.lock();
        const auto self = images.lock();
        if (held == nullptr || self == nullptr) {
            return; // the terminal or its images went, or the hold was ended without us
        }
        (*self)->execute(**held, control,
                         [&loaded](bool) -> KittyPayloadLoad { return std::move(loaded); });
    };
    mediaReader_(KittyMediaRead{std::move(read), std::move(finish)});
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
        // Loaded through its medium like a transmission (icat's file probe), stored nowhere.
        if (const auto loaded = load(false); std::holds_alternative<std::string_view>(loaded)) {
            replyKittyError(terminal, control, std::get<std::string_view>(loaded));
            return;
        }
        // A query echoes the ids it was given; unlike a transmission it allocates none for an
        // image number.
        replyKittyOK(terminal, control, control.imageId, control.imageNumber, control.placementId);
        return;
    case 't':
        transmit(terminal, control, load, false);
        return;
    case 'T':
        transmit(terminal, control, load, true);
        return;
    case 'p':
        putKittyImage(terminal, control);
        return;
    case 'd':
    case 'D':
        deleteKittyImages(terminal, control);
        return;
    default:
        replyKittyError(terminal, control, "EINVAL: unsupported action");
        return;
    }
}

void TerminalInlineImages::transmit(Terminal& terminal, const KittyGraphicsControl& control,
                                    const PayloadLoader& load, bool display) {
    // Checked before the load, so a contradictory command reads nothing.
    if (control.imageId && control.imageNumber) {
        replyKittyError(terminal, control, "EINVAL: i and I are mutually exclusive");
        return;
    }
    auto loaded = load(false);
    if (const auto* error = std::get_if<std::string_view>(&loaded)) {
        replyKittyError(terminal, control, *error);
        return;
    }
    auto payload = std::make_shared<const KittyGraphicsPayload>(
        std::move(std::get<KittyGraphicsPayload>(loaded)));
    std::uint32_t id = 0;
    if (control.imageNumber) {
        id = state_.allocateImageId();
    } else if (control.imageId) {
        id = *control.imageId;
    } else {
        // Neither id nor number: a transmit keeps nothing, a transmit-and-display shows it once.
        if (display) {
            // The result is not needed: an image without id or number gets no OK, and an error has
            // already been replied.
            placeKittyImage(terminal, payload, control, std::nullopt, std::nullopt);
        }
        return;
    }
    // The local reference keeps the pixels alive for the placement below, whatever the store drops
    // to stay within its limits.
    storeKittyImage(terminal, payload, id, control.imageNumber);
    // False means an error reply has gone out, so no OK may follow; the image just stored is not
    // taken back.
    if (display && !placeKittyImage(terminal, payload, control, id, control.imageNumber)) {
        return;
    }
    replyKittyOK(terminal, control, id, control.imageNumber, control.placementId);
}

// The number is tried before the id. A number can still be listed though its image is gone, so
// only a successful touch counts.
void TerminalInlineImages::putKittyImage(Terminal& terminal, const KittyGraphicsControl& control) {
    std::optional<std::uint32_t> id;
    std::optional<std::uint32_t> number;
    std::optional<KittyGraphicsImage> image;
    if (control.imageNumber) {
        if (const auto alias = state_.imageNumbers().find(*control.imageNumber);
            alias != state_.imageNumbers().end()) {
            image = touchKittyImage(alias->second);
            if (image) {
                id = alias->second;
                number = control.imageNumber;
            }
        }
    }
    // If the number led nowhere the id serves, and number stays empty, so the OK names the id
    // alone.
    if (!image && control.imageId) {
        image = touchKittyImage(*control.imageId);
        id = control.imageId;
    }
    if (!image) {
        replyKittyError(terminal, control, "ENOENT: image not found");
        return;
    }
    if (placeKittyImage(terminal, image->payload, control, id, number)) {
        replyKittyOK(terminal, control, id, number, control.placementId);
    }
}

} // namespace brisel
