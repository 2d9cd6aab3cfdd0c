/*
 * Turns UTF-16 text into shaped pieces, each a stretch of text that HarfBuzz shapes with one face.
 * `shapeText` chooses a face for each grapheme cluster, joins neighbours that share one and hands
 * each stretch to `shapePiece`; ASCII that the primary face can draw goes through as one piece.
 * `LineCache::cachedLine` keeps shorter results under the face's serial and the text.
 */
#include <bitset>
#include <cmath>

#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <terminal/text/run_shaper.h>

namespace brisel {

namespace {

struct BufferDeleter {
    void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};

// Joins surrogate pairs: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A high surrogate at
// the end of the range is kept as it is.
std::u32string scalarsOf(const std::u16string& text, int start, int end) {
    std::u32string out;
    for (int i = start; i < end; ++i) {
        char32_t c = text[static_cast<std::size_t>(i)];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < end) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[static_cast<std::size_t>(i) + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

void shapePiece(const std::u16string& text, int start, int end, const FontFacePtr& face,
                ShapedLine& out) {
    std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
    // HarfBuzz gets the whole text with an offset and length, so it sees the context around the
    // piece, and cluster values index the whole text.
    hb_buffer_add_utf16(buffer.get(), reinterpret_cast<const uint16_t*>(text.data()),
                        static_cast<int>(text.size()), static_cast<unsigned>(start), end - start);
    // Guessing fills in the script and language; the direction stays left to right, for
    // right-to-left scripts too.
    hb_buffer_set_direction(buffer.get(), HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer.get());
    hb_buffer_set_direction(buffer.get(), HB_DIRECTION_LTR);
    hb_shape(face->hbFont(), buffer.get(), nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &count);
    ShapedPiece piece{face, {}};
    // Positions count in 64ths: an advance of 640 at strike scale 0.5 becomes 5.
    const double scale = face->strikeScale() / 64.0;
    piece.glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        piece.glyphs.push_back({info[i].codepoint, static_cast<int>(info[i].cluster),
                                pos[i].x_advance * scale, pos[i].x_offset * scale,
                                pos[i].y_offset * scale});
    }
    out.pieces.push_back(std::move(piece));
}

// Whether every cluster of `text` would take `primary` as its face: ASCII only, each
// character a control or one the face draws. Such text is one piece whatever its clusters.
bool primaryDrawsAscii(const std::u16string& text, const FontFace& primary) {
    // Remembers characters already found, so the face is asked once for each distinct one.
    std::bitset<0x80> drawn;
    for (const char16_t c : text) {
        if (c >= 0x80) {
            return false;
        }
        if (c < 0x20 || drawn[c]) {
            continue;
        }
        if (!primary.hasGlyph(c)) {
            return false;
        }
        drawn.set(c);
    }
    return true;
}

} // namespace

// Moves a mark left by whole spans until its ink starts within the first. With offset 22, ink
// starting 1 further right and a span of 10, the ink is at 23, so 20 comes off and the offset is
// 2. Ink left of the span's end, even at a negative position, stays put.
double markOffsetInCell(double offset, const FontFace& face, unsigned glyph, double span) {
    if (span <= 0) {
        return offset;
    }
    const double inkLeft = offset + face.glyphMetrics(glyph).bounds.x;
    if (inkLeft < span) {
        return offset;
    }
    return offset - span * std::floor(inkLeft / span);
}

ShapedLine shapeText(FontService& fonts, const std::u16string& text, const FontFacePtr& primary,
                     EmojiPresentation presentation) {
    ShapedLine out;
    if (text.empty()) {
        return out;
    }
    // Plain text skips the cluster walk and its fallback look-ups: a flood of it shapes
    // thousands of runs a second.
    if (primary && primaryDrawsAscii(text, *primary)) {
        shapePiece(text, 0, static_cast<int>(text.size()), primary, out);
        return out;
    }
    // One iterator per thread: creating one loads its rules, which cost more than shaping a
    // short run (a cold screen shapes hundreds).
    thread_local const std::unique_ptr<icu::BreakIterator> clusters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    // This constructor refers to `text` without copying it, so the text must stay unchanged during
    // the walk.
    const icu::UnicodeString ustring(false, text.data(), static_cast<int32_t>(text.size()));
    if (clusters == nullptr) {
        shapePiece(text, 0, static_cast<int>(text.size()), primary, out);
        return out;
    }
    clusters->setText(ustring);
    // A piece ends where the face changes: clusters with faces A, A, B, A give three pieces.
    int pieceStart = 0;
    FontFacePtr pieceFace;
    for (int start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
         start = end, end = clusters->next()) {
        const std::u32string scalars = scalarsOf(text, start, end);
        const bool emoji = presentation == EmojiPresentation::colourFace &&
                           scalars.find(U'\uFE0F') != std::u32string::npos;
        const FontFacePtr face =
            emoji ? fonts.emojiFont(scalars, primary) : fonts.fallbackFont(scalars, primary);
        if (pieceFace && face != pieceFace) {
            shapePiece(text, pieceStart, start, pieceFace, out);
            pieceStart = start;
        }
        pieceFace = face;
    }
    // The loop shapes a piece only when the next face differs, so the last one is always left for
    // this call.
    shapePiece(text, pieceStart, static_cast<int>(text.size()), pieceFace ? pieceFace : primary,
               out);
    return out;
}

std::shared_ptr<const ShapedLine>
LineCache::cachedLine(FontService& fonts, const std::u16string& text, const FontFacePtr& primary) {
    // Long text is shaped anew at each call and never stored.
    if (text.size() > maximumCachedLength) {
        return std::make_shared<const ShapedLine>(shapeText(fonts, text, primary));
    }
    Key key{primary->serial(), text};
    if (auto found = lines_.find(key); found != lines_.end()) {
        return found->second;
    }
    // Clearing drops only the cache's own references; lines handed out earlier live on with their
    // holders.
    if (lines_.size() >= maximumEntries) {
        lines_.clear();
    }
    auto line = std::make_shared<const ShapedLine>(shapeText(fonts, text, primary));
    lines_.emplace(std::move(key), line);
    return line;
}

} // namespace brisel
