/*
 * Finds, removes and moves the image strips that placements leave on the lines of a buffer. Sweeps
 * and moves share takeFromLine, which splits a line's images into those that match a predicate and
 * those that stay. A sweep returns the keys of the placements it removed from and marks screen
 * rows for redrawing, while a move collects the strips of one key and attaches them elsewhere.
 * Images of other kinds are kept as they are.
 */
#include <algorithm>
#include <vector>

#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_line_sweep.h>

namespace brisel {

namespace {

// The line is remembered because the new position is counted from it.
struct TakenStrip {
    std::int64_t line = 0;
    std::shared_ptr<TerminalImage> image;
};

/// Removes the matching strips of one line; the taken ones are handed to `taken`.
bool takeFromLine(Terminal& terminal, const Buffer& buffer, std::int64_t line,
                  const KittyStripPredicate& matches,
                  const std::function<void(std::shared_ptr<TerminalImage>)>& taken) {
    const auto& slot = buffer.lines().peekLine(line);
    if (slot == nullptr || !slot->images()) {
        return false;
    }
    TerminalImageList kept;
    bool removed = false;
    for (const auto& image : *slot->images()) {
        const auto* kitty = kittyStripProperties(*image);
        if (kitty != nullptr && matches(*kitty)) {
            removed = true;
            // Called before the line is rewritten; the shared pointer passed on keeps the image
            // alive after it leaves the line.
            taken(image);
        } else {
            kept.push_back(image);
        }
    }
    // A line without a match is not rewritten.
    if (removed) {
        terminal.replaceLineImages(buffer, line, std::move(kept));
    }
    return removed;
}

} // namespace

// Column 5 with 3 columns covers 5 to 7. A width of zero or less counts as one cell, and the end
// is formed with kittySaturatingAdd because a plain sum of large values could overflow.
bool kittyExtentCoversColumn(std::int64_t col, std::int64_t cols, std::int64_t column) {
    return column >= col && column <= kittySaturatingAdd(col, std::max<std::int64_t>(cols, 1) - 1);
}

bool kittyExtentCoversRow(std::int64_t row, std::int64_t rows, std::int64_t line) {
    return line >= row && line <= kittySaturatingAdd(row, std::max<std::int64_t>(rows, 1) - 1);
}

// Works on lines from first up to but not including end, both clamped to the buffer. Strips
// without a key are removed as well when they match, but add nothing to the result.
KittyPlacementKeySet sweepKittyLines(Terminal& terminal, const Buffer& buffer, std::int64_t first,
                                     std::int64_t end, const KittyStripPredicate& matches) {
    KittyPlacementKeySet keys;
    first = std::max<std::int64_t>(first, 0);
    end = std::min(end, buffer.lines().count());
    if (first >= end || !buffer.hasLinesWithImages()) {
        return keys;
    }
    std::int64_t lowest = end;
    std::int64_t highest = -1;
    for (std::int64_t line = first; line < end; ++line) {
        const bool changed =
            takeFromLine(terminal, buffer, line, matches, [&keys](const auto& image) {
                if (const auto key = kittyStripProperties(*image)->key()) {
                    keys.insert(*key);
                }
            });
        if (changed) {
            lowest = std::min(lowest, line);
            highest = std::max(highest, line);
        }
    }
    if (highest >= 0 && &buffer == &terminal.buffer()) {
        const std::int64_t top = lowest - buffer.yBase();
        const std::int64_t bottom = highest - buffer.yBase();
        if (bottom >= 0 && top < terminal.rows()) {
            terminal.markRowDirty(std::max<std::int64_t>(top, 0));
            terminal.markRowDirty(std::min(bottom, terminal.rows() - 1));
        }
    }
    return keys;
}

KittyPlacementKeySet sweepAllKittyLines(Terminal& terminal, const Buffer& buffer,
                                        const KittyStripPredicate& matches) {
    return sweepKittyLines(terminal, buffer, 0, buffer.lines().count(), matches);
}

// Both directions keep the smallest line of each key; fromOldest decides where the search starts.
// The search ends early once it has met as many lines with images as the buffer counts.
KittyOrigins kittyLineImageOrigins(const Buffer& buffer, bool fromOldest) {
    KittyOrigins origins;
    std::int64_t unseen = buffer.linesWithImagesCount();
    const std::int64_t count = buffer.lines().count();
    for (std::int64_t step = 0; step < count && unseen > 0; ++step) {
        const std::int64_t line = fromOldest ? step : count - 1 - step;
        const auto& slot = buffer.lines().peekLine(line);
        if (slot == nullptr || !slot->images()) {
            continue;
        }
        --unseen;
        for (const auto& image : *slot->images()) {
            const auto* kitty = kittyStripProperties(*image);
            const auto key = kitty != nullptr ? kitty->key() : std::nullopt;
            if (!key) {
                continue;
            }
            // The first strip of a key on its smallest line is the one that counts.
            const auto known = origins.find(*key);
            if (known == origins.end() || known->second.row > line) {
                origins.insert_or_assign(*key, KittyCellPosition{line, image->col()});
            }
        }
    }
    return origins;
}

void moveKittyLineImages(Terminal& terminal, const Buffer& buffer, const KittyPlacementKey& key,
                         std::int64_t rowDelta, std::int64_t newRow, std::int64_t newCol) {
    std::vector<TakenStrip> taken;
    const auto ofKey = [&key](const KittyLineImageProperties& kitty) { return kitty.key() == key; };
    // All strips are taken before any is attached. In a single pass, a strip moved down would be
    // met again on its new line and moved twice.
    for (std::int64_t line = 0; line < buffer.lines().count() && buffer.hasLinesWithImages();
         ++line) {
        takeFromLine(terminal, buffer, line, ofKey,
                     [&taken, line](std::shared_ptr<TerminalImage> image) {
                         taken.push_back({line, std::move(image)});
                     });
    }
    for (auto& strip : taken) {
        // The cast relies on takeFromLine having handed over just images with kitty properties.
        auto& kitty = static_cast<KittyPlacementImage&>(*strip.image).kitty();
        strip.image->setCol(static_cast<int>(newCol));
        kitty.kittyCol = newCol;
        kitty.kittyRow = newRow;
        const std::int64_t target = kittySaturatingAdd(strip.line, rowDelta);
        // A strip whose target lies outside the buffer is dropped.
        if (target >= 0 && target < buffer.lines().count()) {
            terminal.attachLineImage(buffer, target, std::move(strip.image));
        }
    }
}

} // namespace brisel
