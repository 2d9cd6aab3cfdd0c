/*
 * Shapes styled text runs into positioned glyphs and remembers the results, so unchanged text
 * isn't shaped again. shapeSegments cuts each segment into its style runs, picks a face and asks
 * ShaperCache::shape for each piece of text. A miss there goes through shapeText, is flattened
 * into one ShaperRun and stored by insert, which also evicts the oldest entries. Runs are shared
 * and const, so one may be held by the cache and several callers at once.
 */
#include <functional>

#include <terminal/render/gl/shaper_cache.h>
#include <terminal/text/run_shaper.h>

#include FT_FREETYPE_H

namespace brisel {

// FreeType may return null for a face without such a name, and a std::string can't be built from
// null.
std::string postScriptName(const FontFace& face) {
    const char* name = FT_Get_Postscript_Name(face.ftFace());
    return name != nullptr ? std::string(name) : std::string();
}

std::size_t ShaperKeyHash::operator()(const ShaperKey& key) const {
    const double size = key.fontSize == 0 ? 0.0 : key.fontSize; // -0 hashes as +0
    std::size_t h = std::hash<std::string>{}(key.fontName);
    h ^= std::hash<double>{}(size) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::u16string>{}(key.text) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::size_t>(key.presentation);
    return h;
}

std::shared_ptr<const ShaperRun> ShaperCache::shape(const std::u16string& text,
                                                    const FontFacePtr& font,
                                                    EmojiPresentation presentation) {
    if (text.empty() || !font) {
        return nullptr;
    }
    // The key names the font by PostScript name and pixel size, not by face object, so a reloaded
    // face can still hit.
    ShaperKey key{postScriptName(*font), font->pixelSize(), text, presentation};
    if (const auto found = cache_.find(key); found != cache_.end()) {
        return found->second;
    }
    const ShapedLine line = shapeText(fonts_, text, font, presentation);
    if (line.pieces.empty()) {
        return nullptr; // nothing is cached: tried again next time
    }
    auto run = std::make_shared<ShaperRun>();
    std::size_t glyphs = 0;
    for (const ShapedPiece& piece : line.pieces) {
        glyphs += piece.glyphs.size();
    }
    run->positions.reserve(glyphs);
    run->stringIndices.reserve(glyphs);
    // The pen runs on across pieces, so a piece in a fallback face continues where the previous
    // one ended. After one glyph with advance 8, a glyph with xOffset 1 lands at 9.
    double pen = 0;
    for (const ShapedPiece& piece : line.pieces) {
        ShaperGlyphRun glyphRun;
        glyphRun.font = piece.face ? piece.face : font;
        glyphRun.glyphs.reserve(piece.glyphs.size());
        glyphRun.positions.reserve(piece.glyphs.size());
        glyphRun.stringIndices.reserve(piece.glyphs.size());
        for (const ShapedGlyph& g : piece.glyphs) {
            glyphRun.glyphs.push_back(g.glyph);
            glyphRun.positions.emplace_back(pen + g.xOffset, g.yOffset);
            glyphRun.stringIndices.push_back(g.cluster);
            pen += g.xAdvance;
        }
        // A piece without glyphs adds no glyph run; the pen hasn't moved for it either.
        if (glyphRun.glyphs.empty()) {
            continue;
        }
        run->positions.insert(run->positions.end(), glyphRun.positions.begin(),
                              glyphRun.positions.end());
        run->stringIndices.insert(run->stringIndices.end(), glyphRun.stringIndices.begin(),
                                  glyphRun.stringIndices.end());
        run->glyphRuns.push_back(std::move(glyphRun));
    }
    run->glyphCount = run->positions.size();
    std::shared_ptr<const ShaperRun> stored = std::move(run);
    insert(std::move(key), stored);
    return stored;
}

// Eviction is by insertion order: neither a hit nor replacing an existing key makes an entry
// younger. order_ must hold each cached key once, so only a new key is appended. Erasing drops
// just the cache's share; callers keep their runs.
void ShaperCache::insert(ShaperKey key, std::shared_ptr<const ShaperRun> run) {
    auto [it, inserted] = cache_.insert_or_assign(key, std::move(run));
    if (inserted) {
        order_.push_back(std::move(key));
    }
    while (order_.size() > maxEntries) {
        cache_.erase(order_.front());
        order_.pop_front();
    }
}

std::vector<ShapedSegment> shapeSegments(const std::vector<ViewLineSegment>& segments,
                                         const FontFacePtr& normal, ShaperCache& cache) {
    std::vector<ShapedSegment> out;
    for (const ViewLineSegment& segment : segments) {
        if (segment.text.empty()) {
            continue;
        }
        // Keeps a pointer into segments, so that vector must outlive the result and not
        // reallocate.
        ShapedSegment shaped{&segment, {}};
        for (const StyleRun& run : segment.runs) {
            // A start past the end would make substr throw. A length that runs over is merely cut:
            // start 3, length 10 in a text of 5 yields 2 units.
            if (run.utf16Length <= 0 || run.utf16Start < 0 ||
                static_cast<std::size_t>(run.utf16Start) >= segment.text.size()) {
                continue;
            }
            const std::u16string text =
                segment.text.substr(static_cast<std::size_t>(run.utf16Start),
                                    static_cast<std::size_t>(run.utf16Length));
            const FontFacePtr& face = run.style && run.style->face ? run.style->face : normal;
            auto result = cache.shape(text, face, emojiPresentationFor(segment.columnWidth));
            if (!result) {
                continue;
            }
            shaped.runs.push_back(ShapedRun{run.style, run.utf16Start, std::move(result)});
        }
        if (!shaped.runs.empty()) {
            out.push_back(std::move(shaped));
        }
    }
    return out;
}

} // namespace brisel
