/*
 * Decides whether a line needs bidirectional reordering and, if so, lays its clusters out in
 * visual order on the same column grid. The scan stops at the first directional scalar. The layout
 * makes a logical pass that measures clusters and builds a UTF-16 copy, has ICU resolve levels on
 * that copy, then renumbers the columns from left to right. No state is kept between calls.
 */
#include "code_bidi.h"

#include <memory>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "code_columns.h"

namespace nerim::code_view {

namespace {

struct BidiDeleter {
    void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};

// Left-to-right embeddings, overrides and isolates count too, because they raise the level of the
// text they enclose.
bool isDirectional(char32_t scalar) {
    switch (u_charDirection(static_cast<UChar32>(scalar))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
        return true;
    default:
        return false;
    }
}

} // namespace

bool needsVisualOrder(std::string_view line) {
    for (std::size_t at = 0; at < line.size();) {
        // ASCII is never right to left: skip it without decoding.
        if (static_cast<unsigned char>(line[at]) < 0x80) {
            ++at;
            continue;
        }
        const auto step = decodeAt(line, at);
        if (isDirectional(step.scalar)) {
            return true;
        }
        at += step.length;
    }
    return false;
}

std::vector<VisualCluster> visualClusters(std::string_view line) {
    std::vector<VisualCluster> clusters;
    std::u16string text;
    // ICU indexes by UTF-16 unit, while clusters hold byte offsets; a scalar above U+FFFF takes
    // two units.
    std::vector<std::int32_t> starts; // the UTF-16 index of each cluster
    std::uint64_t column = 0;
    for (std::size_t at = 0; at < line.size();) {
        const auto end = nextCluster(line, at);
        const auto first = decodeAt(line, at);
        // The width comes from the cluster's first scalar and its logical column, and is kept when
        // the cluster moves.
        const auto next = advanceColumn(column, first.scalar);
        clusters.push_back({at, end, column, next - column, 0});
        starts.push_back(static_cast<std::int32_t>(text.size()));
        for (auto inside = at; inside < end;) {
            const auto step = decodeAt(line, inside);
            UChar units[2];
            std::int32_t length = 0;
            UBool failed = false;
            U16_APPEND(units, length, 2, static_cast<UChar32>(step.scalar), failed);
            if (!failed) {
                text.append(reinterpret_cast<const char16_t*>(units),
                            static_cast<std::size_t>(length));
            }
            inside += step.length;
        }
        column = next;
        at = end;
    }
    if (clusters.empty()) {
        return clusters;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UBiDi, BidiDeleter> bidi(ubidi_open());
    // The base direction follows the first strong character, left to right if there is none. ICU
    // keeps a pointer to the text, so it must outlive bidi.
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text.data()),
                  static_cast<std::int32_t>(text.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
    // On failure the clusters stay in logical order at level 0.
    if (U_FAILURE(status)) {
        return clusters;
    }
    std::vector<UBiDiLevel> levels(clusters.size());
    for (std::size_t index = 0; index < clusters.size(); ++index) {
        // One level per cluster keeps combining marks with their base.
        levels[index] = ubidi_getLevelAt(bidi.get(), starts[index]);
        clusters[index].level = levels[index];
    }
    std::vector<std::int32_t> order(clusters.size());
    // Maps visual to logical indices: levels 0 0 1 1 give 0 1 3 2.
    ubidi_reorderVisual(levels.data(), static_cast<std::int32_t>(levels.size()), order.data());
    std::vector<VisualCluster> shown;
    shown.reserve(clusters.size());
    std::uint64_t at = 0;
    for (const auto logical : order) {
        auto cluster = clusters[static_cast<std::size_t>(logical)];
        cluster.column = at;
        at += cluster.width;
        shown.push_back(cluster);
    }
    return shown;
}

} // namespace nerim::code_view
