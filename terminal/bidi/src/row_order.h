#pragma once

// Visual order of a paragraph's rows through ICU's bidirectional algorithm: the paragraph is
// resolved once as a whole and each row is reordered as one of its lines.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <terminal/model/bidi.h>

struct UBiDi;

namespace brisel::bidi {

/// Indices of a row's cells (0 is the row's first logical cell) from left to right, and the
/// direction each cell was resolved to.
struct RowOrder {
    std::vector<std::size_t> order;
    std::vector<BidiDirection> directions;
    friend bool operator==(const RowOrder&, const RowOrder&) = default;
};

/// One placed cell of a row: its visual position and its index in the row.
struct PlacedCell {
    std::size_t position = 0;
    std::size_t index = 0;
    BidiDirection direction = BidiDirection::leftToRight;
};

/// The order of `count` cells from the places the algorithm gave: sorted by position (ties by
/// index, each index kept once); a cell without a place takes the direction of its nearest
/// placed neighbour (left first, then right, else the base) and goes beside its logical
/// neighbour. None when the cells still cannot be accounted for.
std::optional<RowOrder> completeVisualOrder(std::vector<PlacedCell> placed, std::size_t count,
                                            BidiDirection base);

class ParagraphOrder {
    struct Passkey {};

public:
    /// `units`: one UTF-16 unit per cell. Null when ICU refuses the paragraph.
    static std::unique_ptr<ParagraphOrder> make(std::u16string units, BidiDirection base);
    ParagraphOrder(Passkey, std::u16string units, BidiDirection base);

    /// Cells [start, end) as one line of the paragraph; none when they cannot all be placed.
    std::optional<RowOrder> rowOrder(std::size_t start, std::size_t end) const;

private:
    struct Closer {
        void operator()(UBiDi* bidi) const;
    };
    using Handle = std::unique_ptr<UBiDi, Closer>;

    // ICU reads the text in place for the paragraph's lifetime.
    std::u16string units_;
    BidiDirection base_;
    Handle paragraph_;
    Handle line_;
};

} // namespace brisel::bidi
