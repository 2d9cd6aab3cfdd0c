#pragma once

// Answers to kitty graphics commands: APC "G", keys, ";", then "OK" or an error text.

#include <optional>
#include <string>
#include <string_view>

#include <terminal/images/kitty_graphics_control.h>

namespace brisel {

class Terminal;

/// "G" keys ";OK": i, I and p, each only when known.
std::string kittyOKText(std::optional<std::uint32_t> imageId,
                        std::optional<std::uint32_t> imageNumber,
                        std::optional<std::uint32_t> placementId);
/// "G" key ";" message: the command's i, else its I, never p.
std::string kittyErrorText(const KittyGraphicsControl& control, std::string_view message);

/// q=0 hears everything, q=1 only errors, any other q nothing.
bool kittyOKSuppressed(const KittyGraphicsControl& control);
bool kittyErrorSuppressed(const KittyGraphicsControl& control);

void replyKittyOK(Terminal& terminal, const KittyGraphicsControl& control,
                  std::optional<std::uint32_t> imageId, std::optional<std::uint32_t> imageNumber,
                  std::optional<std::uint32_t> placementId);
void replyKittyError(Terminal& terminal, const KittyGraphicsControl& control,
                     std::string_view message);

} // namespace brisel
