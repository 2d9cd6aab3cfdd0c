/*
 * Works out how much of the previous frame's picture can be kept for the next one.
 * planRetainedFrame compares two keys: rows with the same objects vote on one whole-pixel vertical
 * move, and whatever that move does not explain is gathered as vertical extents. Those extents
 * become sorted, disjoint pixel bands to draw again. No plan comes back when the picture cannot be
 * reused or too much of it changed. y grows upward, so a positive shift moves the picture up.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <terminal/render/gl/retained_frame.h>

namespace brisel {

namespace {

// An empty extent takes the first range as it is, so no sentinel values can leak into the minimum
// or maximum.
void include(std::optional<VerticalExtent>& extent, float bottom, float top) {
    if (!extent) {
        extent = VerticalExtent{bottom, top};
        return;
    }
    extent->bottom = std::min(extent->bottom, bottom);
    extent->top = std::max(extent->top, top);
}

template <typename Cell>
void includeCells(std::optional<VerticalExtent>& extent, const std::vector<Cell>& cells) {
    for (const Cell& c : cells) {
        // A negative height reaches down from its position.
        const float y0 = c.position[1];
        const float y1 = c.position[1] + c.size[1];
        include(extent, std::min(y0, y1), std::max(y0, y1));
    }
}

template <typename Vertex>
void includeVertices(std::optional<VerticalExtent>& extent, const std::vector<Vertex>& vertices) {
    for (const Vertex& v : vertices) {
        include(extent, v.position[1], v.position[1]);
    }
}

void includeImages(std::optional<VerticalExtent>& extent, const std::vector<ImageDraw>& draws) {
    for (const ImageDraw& d : draws) {
        includeVertices(extent, d.vertices);
    }
}

// Equality is exact after the shift, so a cursor that moved by a different amount counts as
// changed. Two empty lists match at any shift.
template <typename Vertex>
bool sameShifted(const std::vector<Vertex>& before, const std::vector<Vertex>& now, int shift) {
    if (before.size() != now.size()) {
        return false;
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        Vertex moved = before[i];
        moved.position[1] += static_cast<float>(shift);
        if (!(moved == now[i])) {
            return false;
        }
    }
    return true;
}

std::optional<VerticalExtent> shifted(std::optional<VerticalExtent> extent, int shift) {
    if (extent) {
        extent->bottom += static_cast<float>(shift);
        extent->top += static_cast<float>(shift);
    }
    return extent;
}

/// The most common whole-pixel move of the rows kept from `before`; no move on a tie with it.
int commonShift(
    const RetainedFrameKey& now,
    const std::map<std::vector<std::shared_ptr<const void>>, const RetainedRow*>& kept) {
    std::map<int, int> votes;
    for (const RetainedRow& row : now.rows) {
        if (!row.extent) {
            continue;
        }
        const auto found = kept.find(row.objects);
        if (found == kept.end()) {
            continue;
        }
        const float delta = row.rowOffset - found->second->rowOffset;
        // Kept pixels are carried by whole pixels, so a row that moved by 17.5 casts no vote and
        // is drawn again.
        if (delta == std::round(delta)) {
            ++votes[static_cast<int>(delta)];
        }
    }
    int best = 0;
    // Starting from the votes for 0 and asking for strictly more settles ties: three rows that
    // stayed against three that moved by 18 give 0. Between other equal counts the smallest delta
    // wins, as the map is ordered.
    int bestVotes = votes.contains(0) ? votes[0] : 0;
    for (const auto& [delta, count] : votes) {
        if (count > bestVotes) {
            best = delta;
            bestVotes = count;
        }
    }
    return best;
}

} // namespace

std::optional<VerticalExtent> drawExtent(const RowDrawData& data) {
    std::optional<VerticalExtent> extent;
    includeCells(extent, data.backgroundCells);
    includeCells(extent, data.powerlineJoinCells);
    includeCells(extent, data.glyphCellsGray);
    includeCells(extent, data.glyphCellsColor);
    includeCells(extent, data.decorationCells);
    includeImages(extent, data.underImageDraws);
    includeImages(extent, data.placeholderImageDraws);
    includeImages(extent, data.overImageDraws);
    includeImages(extent, data.otherImageDraws);
    return extent;
}

std::optional<VerticalExtent> cursorExtent(const RetainedFrameKey& key) {
    std::optional<VerticalExtent> extent;
    includeVertices(extent, key.cursorColor);
    includeVertices(extent, key.cursorGray);
    includeVertices(extent, key.cursorColorGlyphs);
    return extent;
}

std::optional<RetainedFramePlan> planRetainedFrame(const RetainedFrameKey& before,
                                                   const RetainedFrameKey& now, double maxShare) {
    if (before.drawable != now.drawable || before.framebuffer != now.framebuffer ||
        before.target != now.target || before.targetSize != now.targetSize ||
        before.scale != now.scale || before.clear != now.clear || before.atlases != now.atlases) {
        return std::nullopt;
    }
    const int height = now.drawable.height();
    // Rows are matched by the identity of their objects, since shared pointers compare by address.
    // The mapped values point into before.rows.
    std::map<std::vector<std::shared_ptr<const void>>, const RetainedRow*> kept;
    for (const RetainedRow& row : before.rows) {
        if (row.extent) {
            kept.emplace(row.objects, &row);
        }
    }
    RetainedFramePlan plan;
    plan.shift = commonShift(now, kept);
    if (std::abs(plan.shift) >= height) {
        return std::nullopt;
    }

    // What changed, where it is now and where the kept picture shows what was there.
    std::vector<VerticalExtent> changed;
    const auto add = [&changed](const std::optional<VerticalExtent>& extent) {
        if (extent) {
            changed.push_back(*extent);
        }
    };
    std::set<std::vector<std::shared_ptr<const void>>> moved;
    for (const RetainedRow& row : now.rows) {
        if (!row.extent) {
            continue;
        }
        const auto found = kept.find(row.objects);
        if (found != kept.end() &&
            row.rowOffset - found->second->rowOffset == static_cast<float>(plan.shift)) {
            moved.insert(row.objects);
        } else {
            add(row.extent);
        }
    }
    // An old row that did not come along still shows in the moved picture, so its shifted place is
    // drawn again: 40 to 60 with a shift of 18 dirties 58 to 78.
    for (const RetainedRow& row : before.rows) {
        if (row.extent && !moved.contains(row.objects)) {
            add(shifted(row.extent, plan.shift));
        }
    }
    if (!sameShifted(before.cursorColor, now.cursorColor, plan.shift) ||
        !sameShifted(before.cursorGray, now.cursorGray, plan.shift) ||
        !sameShifted(before.cursorColorGlyphs, now.cursorColorGlyphs, plan.shift)) {
        add(shifted(cursorExtent(before), plan.shift));
        add(cursorExtent(now));
    }
    // The strip the move leaves with nothing kept.
    if (plan.shift > 0) {
        changed.push_back({0, static_cast<float>(plan.shift)});
    } else if (plan.shift < 0) {
        // At height 600 a shift of -18 empties 582 to 600, at the top.
        changed.push_back({static_cast<float>(height + plan.shift), static_cast<float>(height)});
    }

    // Whole pixels: a quad covers the pixels whose centres it holds, inside its extent.
    std::vector<PixelBand> bands;
    for (const VerticalExtent& e : changed) {
        // Rounding goes outward, so 10.4 to 20.2 becomes 10 to 21. Extents wholly outside the
        // drawable clamp to nothing and are dropped.
        const int bottom = std::clamp(static_cast<int>(std::floor(e.bottom)), 0, height);
        const int top = std::clamp(static_cast<int>(std::ceil(e.top)), 0, height);
        if (top > bottom) {
            bands.push_back({bottom, top});
        }
    }
    std::sort(bands.begin(), bands.end(),
              [](const PixelBand& a, const PixelBand& b) { return a.bottom < b.bottom; });
    int drawn = 0;
    for (const PixelBand& band : bands) {
        // This relies on the sort by bottom, as it looks at the last band alone. Touching bands
        // join too: 0 to 20 and 20 to 40 give 0 to 40, so no pixel row is counted twice in drawn.
        if (!plan.bands.empty() && band.bottom <= plan.bands.back().top) {
            plan.bands.back().top = std::max(plan.bands.back().top, band.top);
        } else {
            plan.bands.push_back(band);
        }
    }
    for (const PixelBand& band : plan.bands) {
        drawn += band.height();
    }
    // With maxShare 0.5 and height 600, 300 drawn pixel rows still give a plan and 301 do not.
    if (static_cast<double>(drawn) > maxShare * static_cast<double>(height)) {
        return std::nullopt;
    }
    return plan;
}

} // namespace brisel
