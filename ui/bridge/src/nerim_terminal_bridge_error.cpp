/*
 * Turns the kind of a bridge error into fixed text: string literals, so the caller owns nothing,
 * and an empty string for a value outside the cases.
 */
#include <ui/bridge/nerim_terminal_bridge_error.h>

namespace nerim {

const char* NerimTerminalBridgeError::text(Kind kind) noexcept {
    switch (kind) {
    case Kind::attachmentEnded:
        return "terminal attachment ended before the remote process exited";
    case Kind::legacyDataOnSemanticAttachment:
        return "semantic terminal attachment received legacy parser data";
    case Kind::semanticDataOnLegacyAttachment:
        return "legacy terminal attachment received semantic state";
    }
    return "";
}

} // namespace nerim
