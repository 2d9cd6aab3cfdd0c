/*
 * Each fontconfig object is paired with its own destroy call, so a unique_ptr releases it on every
 * return path. The readers copy values out, so a FontFaceSource outlives its pattern.
 */
#pragma once

// fontconfig patterns as owned values, and the fields the text layout reads from a match.

#include <memory>
#include <string>

#include <fontconfig/fontconfig.h>

#include <terminal/text/font_face.h>

namespace brisel {

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct CharSetDeleter {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};

// Reads value 0, the first where a property lists several; a missing value gives an empty string.
inline std::string stringOf(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr) {
        return {};
    }
    return reinterpret_cast<const char*>(value);
}

// The result needs no check: a failed lookup leaves the fallback in place.
inline int intOf(FcPattern* pattern, const char* object, int fallback) {
    int value = fallback;
    FcPatternGetInteger(pattern, object, 0, &value);
    return value;
}

inline FontFaceSource sourceOf(FcPattern* match, double pixelSize) {
    return {stringOf(match, FC_FILE), intOf(match, FC_INDEX, 0), pixelSize,
            stringOf(match, FC_FAMILY)};
}

} // namespace brisel
