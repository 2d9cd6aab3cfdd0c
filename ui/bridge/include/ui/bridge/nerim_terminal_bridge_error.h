#pragma once

#include <array>

#include <base/error.h>

namespace nerim {

enum class NerimTerminalBridgeErrorKind {
    attachmentEnded,
    legacyDataOnSemanticAttachment,
    semanticDataOnLegacyAttachment,
};

// How a terminal attachment failed the bridge; what() is the fixed English text.
class NerimTerminalBridgeError
    : public Error<NerimTerminalBridgeErrorKind, NerimTerminalBridgeError> {
public:
    static constexpr std::array allKinds{Kind::attachmentEnded,
                                         Kind::legacyDataOnSemanticAttachment,
                                         Kind::semanticDataOnLegacyAttachment};
    static const char* text(Kind kind) noexcept;

    explicit NerimTerminalBridgeError(Kind kind) : Error(kind, text(kind)) {}
};

} // namespace nerim
