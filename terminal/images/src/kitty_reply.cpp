/*
 * Builds the text of OK and error replies to graphics commands and sends it as an APC sequence,
 * unless the command asked for silence. The reply functions check suppression first, then format
 * the text and pass it to `sendApc`.
 */
#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_reply.h>

namespace brisel {

namespace {

void sendApc(Terminal& terminal, std::string text) {
    // One flag picks the form of both introducer and terminator, so the two match.
    const bool send8bit = terminal.cc().send8bit;
    terminal.emitReply({introducerBytes(ControlIntroducer::apc, send8bit), std::move(text),
                        introducerBytes(ControlIntroducer::st, send8bit)});
}

} // namespace

// Image 7 with placement 2 gives "Gi=7,p=2;OK", and no values give "G;OK". A value of 0 is still
// written, since only absence skips a key.
std::string kittyOKText(std::optional<std::uint32_t> imageId,
                        std::optional<std::uint32_t> imageNumber,
                        std::optional<std::uint32_t> placementId) {
    std::string keys;
    const auto add = [&keys](std::string_view key, std::optional<std::uint32_t> value) {
        if (!value) {
            return;
        }
        if (!keys.empty()) {
            keys += ',';
        }
        keys += key;
        keys += std::to_string(*value);
    };
    add("i=", imageId);
    add("I=", imageNumber);
    add("p=", placementId);
    return "G" + keys + ";OK";
}

// The id takes precedence and the number is used only without it; with neither, the text starts
// "G;".
std::string kittyErrorText(const KittyGraphicsControl& control, std::string_view message) {
    std::string text = "G";
    if (control.imageId) {
        text += "i=" + std::to_string(*control.imageId);
    } else if (control.imageNumber) {
        text += "I=" + std::to_string(*control.imageNumber);
    }
    text += ';';
    text += message;
    return text;
}

bool kittyOKSuppressed(const KittyGraphicsControl& control) {
    return control.suppressResponses != 0;
}

// A value of 1 silences OK replies but lets errors through; other nonzero values silence both.
bool kittyErrorSuppressed(const KittyGraphicsControl& control) {
    return control.suppressResponses != 0 && control.suppressResponses != 1;
}

void replyKittyOK(Terminal& terminal, const KittyGraphicsControl& control,
                  std::optional<std::uint32_t> imageId, std::optional<std::uint32_t> imageNumber,
                  std::optional<std::uint32_t> placementId) {
    if (!kittyOKSuppressed(control)) {
        sendApc(terminal, kittyOKText(imageId, imageNumber, placementId));
    }
}

void replyKittyError(Terminal& terminal, const KittyGraphicsControl& control,
                     std::string_view message) {
    if (!kittyErrorSuppressed(control)) {
        sendApc(terminal, kittyErrorText(control, message));
    }
}

} // namespace brisel
