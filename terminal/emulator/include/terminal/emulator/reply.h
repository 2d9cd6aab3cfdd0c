#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <terminal/emulator/parser_types.h>

namespace brisel {

/// One piece of a reply to the program: bytes as they are, a text as UTF-8, or a single byte.
using ReplyItem = std::variant<Bytes, std::string, std::uint8_t>;

/// The C1 introducers of replies in their 7-bit (ESC) or 8-bit form.
enum class ControlIntroducer : std::uint8_t { csi, dcs, osc, st, apc };
Bytes introducerBytes(ControlIntroducer introducer, bool send8bit);

/// Encodes a reply: the items' bytes in order.
Bytes encodeReply(const std::vector<ReplyItem>& items);

} // namespace brisel
