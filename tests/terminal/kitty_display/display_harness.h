#pragma once

// A real emulator with its inline images behind the hooks and the slicing delegate (cells of
// 10 x 20 pixels unless told): commands go in as escape sequences; replies, records, the
// strips on each line and the cursor come out.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_slicing_delegate.h>
#include <terminal/images/terminal_inline_images.h>

#include "../images/kitty_harness.h"

namespace brisel::testing {

/// One strip as a line holds it.
struct StripView {
    std::int64_t line = 0;
    std::optional<std::uint32_t> imageId;
    std::optional<std::uint32_t> placementId;
    std::int64_t kittyRow = 0;
    int col = 0;
};

struct DisplayHarness {
    explicit DisplayHarness(std::optional<std::pair<int, int>> cellSize = std::pair{10, 20},
                            TerminalOptions options = {}, KittyMediaPolicy policy = {},
                            bool withDelegate = true);

    DisplayHarness& command(std::string_view keys, std::string_view payload = {});
    DisplayHarness& feed(std::string_view text) {
        terminal->feed(text);
        return *this;
    }
    /// The replies since the last call, without their framing, joined by '|'.
    std::string takeReplies();
    const KittyGraphicsState& state() const { return images->kittyGraphicsState(); }
    std::pair<int, int> cursor() const { return terminal->cursorLocation(); }
    /// Every kitty strip of a buffer, in line order.
    std::vector<StripView> strips(bool alternate = false) const;
    std::size_t records() const { return state().placementsByKey().size(); }
    /// The buffer's count of lines holding images equals a recount.
    bool countsAgree() const;

    std::shared_ptr<TerminalInlineImages> images;
    std::shared_ptr<KittySlicingDelegate> delegate;
    std::unique_ptr<Terminal> terminal;
};

/// width x height RGBA pixels, all of one colour.
Bytes solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
            std::uint8_t a = 255);
/// Keys of a direct RGBA transmission of that size.
std::string rgbaKeys(std::string_view keys, int width, int height);
/// The PNG of straight RGBA pixels.
Bytes encodePNG(const Bytes& rgba, int width, int height);

} // namespace brisel::testing
