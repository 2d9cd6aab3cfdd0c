/*
 * Carries out the delete command: a mode letter picks the placements to remove, and its upper-case
 * form also frees images left without a reference. Each mode becomes a test on cells, z index or
 * ids that is applied both to the image strips attached to lines and to the placement records. The
 * line sweeps return the keys they hit, and deletePlacements joins these with the matching
 * records, so that a placement found on one side goes from both. Freeing comes last, because a
 * placement still present would keep its image referenced.
 */
#include <algorithm>
#include <cctype>
#include <limits>

#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_reply.h>
#include <terminal/images/terminal_inline_images.h>

namespace brisel {

namespace {

using RecordTest = std::function<bool(const KittyPlacementRecord&)>;

// A placement's cell rectangle, counted from 0. Rows are buffer rows, with yBase included, not
// screen rows; a size of 0 can occur, as in a virtual record whose command gave no columns or
// rows.
struct Extent {
    std::int64_t col, cols, row, rows;
};

Extent extentOf(const KittyLineImageProperties& kitty) {
    return {kitty.kittyCol, kitty.kittyCols, kitty.kittyRow, kitty.kittyRows};
}

Extent extentOf(const KittyPlacementRecord& record) {
    return {record.col, record.cols, record.row, record.rows};
}

bool coversCell(const Extent& e, std::int64_t column, std::int64_t line) {
    return kittyExtentCoversColumn(e.col, e.cols, column) &&
           kittyExtentCoversRow(e.row, e.rows, line);
}

// Whether the rectangle touches the window of cols columns and rows rows starting at firstRow; a
// size below 1 counts as one cell. Row 10 with 3 rows ends at 12, so it is hit for firstRow 12 but
// not for 13. The saturating sums keep a huge size from wrapping to a negative end.
bool intersects(const Extent& e, std::int64_t cols, std::int64_t firstRow, std::int64_t rows) {
    const std::int64_t right = kittySaturatingAdd(e.col, std::max<std::int64_t>(e.cols, 1) - 1);
    const std::int64_t bottom = kittySaturatingAdd(e.row, std::max<std::int64_t>(e.rows, 1) - 1);
    return e.col <= cols - 1 && right >= 0 && e.row <= firstRow + rows - 1 && bottom >= firstRow;
}

/// An id bound of mode r: 1-based keys clamped to the 32-bit id range.
std::uint32_t idBound(std::int64_t value) {
    // A bare cast would wrap: 4,294,967,296 would become 0 and turn an upper bound into the lowest
    // id.
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

// A delete that succeeds sends no reply from here; only a bad selector or an unsupported mode
// does.
void TerminalInlineImages::deleteKittyImages(Terminal& terminal,
                                             const KittyGraphicsControl& control) {
    // Without a mode the command acts as a lower-case a, so the images themselves stay stored.
    const char given = control.deleteMode.value_or('a');
    // The casts to unsigned char are required: toupper and tolower are undefined for a negative
    // char.
    const bool freeImages =
        std::toupper(static_cast<unsigned char>(given)) == static_cast<unsigned char>(given);
    const char mode = static_cast<char>(std::tolower(static_cast<unsigned char>(given)));
    // The crop keys do double duty: x and y are a cell's column and row here, or the two id bounds
    // in mode r.
    const std::int64_t x = control.cropX;
    const std::int64_t y = control.cropY;
    const std::int64_t z = control.zIndex;
    const Buffer& active = terminal.buffer();

    // A sweep of both buffers' lines and of every record with the same test.
    const auto everywhere =
        [&](const std::function<bool(const Extent&, std::int64_t zIndex,
                                     std::optional<std::uint32_t> imageId,
                                     std::optional<std::uint32_t> placement)>& test) {
            const auto strips = [&test](const KittyLineImageProperties& kitty) {
                return test(extentOf(kitty), kitty.kittyZIndex, kitty.kittyImageId,
                            kitty.kittyPlacementId);
            };
            auto keys = sweepAllKittyLines(terminal, terminal.normalBuffer(), strips);
            keys.merge(sweepAllKittyLines(terminal, terminal.altBuffer(), strips));
            deletePlacements(terminal, std::move(keys),
                             [&test](const KittyPlacementRecord& record) {
                                 return test(extentOf(record), record.zIndex, record.imageId,
                                             record.placementId);
                             });
        };
    // A sweep of the active buffer's lines and of every record by position.
    const auto onActive = [&](const std::function<bool(const Extent&, std::int64_t zIndex)>& test) {
        auto keys =
            sweepAllKittyLines(terminal, active, [&test](const KittyLineImageProperties& kitty) {
                return test(extentOf(kitty), kitty.kittyZIndex);
            });
        deletePlacements(terminal, std::move(keys), [&test](const KittyPlacementRecord& record) {
            return test(extentOf(record), record.zIndex);
        });
    };
    // Without a placement id every placement of the image matches. A strip that carries no image
    // id never does, since an empty optional is unequal to any id.
    const auto ofImage = [&](std::uint32_t id) {
        const auto placement = control.placementId;
        everywhere([id, placement](const Extent&, std::int64_t, std::optional<std::uint32_t> image,
                                   std::optional<std::uint32_t> placed) {
            return image == id && (!placement || placed == placement);
        });
    };
    const auto atCell = [&](std::int64_t column, std::int64_t row,
                            std::optional<std::int64_t> zIndex) {
        // Column and row count from 1 on the screen: with yBase 100, row 3 is buffer row 102 and
        // column 5 is tested as 4. The sum saturates because the row can be any number the client
        // sent.
        const std::int64_t line = kittySaturatingAdd(row - 1, active.yBase());
        onActive([column, line, zIndex](const Extent& e, std::int64_t placedZ) {
            return coversCell(e, column - 1, line) && (!zIndex || placedZ == *zIndex);
        });
    };
    // Callers return its result, which leaves the function before the freeing step, so a bad
    // selector changes nothing.
    const auto missing = [&](std::string_view text) { replyKittyError(terminal, control, text); };

    switch (mode) {
    case 'a': {
        // Only what touches the visible rows goes: with yBase 100 and 24 rows, buffer rows 100 to
        // 123. A record that starts above but reaches row 100 is included.
        const std::int64_t first = active.yBase();
        const std::int64_t rows = terminal.rows();
        const std::int64_t cols = terminal.cols();
        auto keys = sweepKittyLines(terminal, active, first, first + rows,
                                    [](const auto&) { return true; });
        deletePlacements(terminal, std::move(keys),
                         [cols, first, rows](const KittyPlacementRecord& record) {
                             return intersects(extentOf(record), cols, first, rows);
                         });
        break;
    }
    case 'i':
        if (!control.imageId) {
            return missing("EINVAL: missing image id");
        }
        ofImage(*control.imageId);
        break;
    case 'n':
        if (!control.imageNumber) {
            return missing("EINVAL: missing image number");
        }
        // An unknown number is not an error: nothing is deleted, and N still goes on to free.
        if (const auto alias = state_.imageNumbers().find(*control.imageNumber);
            alias != state_.imageNumbers().end()) {
            ofImage(alias->second);
        }
        break;
    case 'c':
        // The cursor counts from 0, atCell from 1.
        atCell(active.x() + 1, active.y() + 1, std::nullopt);
        break;
    case 'p':
    case 'q':
        if (x < 1 || y < 1) {
            return missing("EINVAL: missing cell position");
        }
        atCell(x, y, mode == 'q' ? std::optional<std::int64_t>(z) : std::nullopt);
        break;
    case 'x':
        if (x < 1) {
            return missing("EINVAL: missing column");
        }
        onActive([x](const Extent& e, std::int64_t) {
            return kittyExtentCoversColumn(e.col, e.cols, x - 1);
        });
        break;
    case 'y': {
        if (y < 1) {
            return missing("EINVAL: missing row");
        }
        const std::int64_t line = kittySaturatingAdd(y - 1, active.yBase());
        onActive([line](const Extent& e, std::int64_t) {
            return kittyExtentCoversRow(e.row, e.rows, line);
        });
        break;
    }
    case 'z':
        everywhere([z](const Extent&, std::int64_t placedZ, auto, auto) { return placedZ == z; });
        break;
    case 'r': {
        if (x < 1 || y < 1) {
            return missing("EINVAL: missing id range");
        }
        // The bounds may come in either order: x = 9, y = 4 selects ids 4 to 9, both included.
        const std::uint32_t lo = idBound(std::min(x, y));
        const std::uint32_t hi = idBound(std::max(x, y));
        everywhere([lo, hi](const Extent&, std::int64_t, std::optional<std::uint32_t> image, auto) {
            return image && *image >= lo && *image <= hi;
        });
        break;
    }
    default:
        replyKittyError(terminal, control, "EINVAL: unsupported delete");
        break;
    }
    // This covers every unreferenced image, not just those whose placements were removed above,
    // and runs even if nothing matched.
    if (freeImages) {
        freeUnreferencedKittyImages(terminal);
    }
}

} // namespace brisel
