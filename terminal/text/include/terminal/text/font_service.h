#pragma once

// The view's fonts: fontconfig resolves a description to FreeType faces in four styles, and
// finds the face that draws a character the base face lacks. Owns the FreeType library and
// the fallback cache (emptied wholesale at a limit well above what a screen holds).
//
// Thread: the GUI thread; nothing is locked.

#include <QFont>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <terminal/text/font_face.h>

namespace brisel {

class FallbackResolver;

/// The four faces a terminal draws with. Styles the family lacks are the normal face.
struct FontSet {
    FontFacePtr normal;
    FontFacePtr bold;
    FontFacePtr italic;
    FontFacePtr boldItalic;
    /// Changes with every set made; keys the layout caches to the set they were made for.
    std::uint64_t serial = 0;

    const FontFacePtr& face(bool isBold, bool isItalic) const;
};

class FontService {
public:
    FontService();
    ~FontService();
    FontService(const FontService&) = delete;
    FontService& operator=(const FontService&) = delete;

    /// The faces for `description`'s family at its pixel size (points count as pixels).
    FontSet fontSet(const QFont& description);
    /// fontconfig's "monospace" at the pixel size of the system's fixed font.
    static QFont defaultFont();

    /// A face that draws every scalar of `text`, tried in fontconfig's order for the base
    /// face's family; the base face itself when it draws the text or nothing does.
    FontFacePtr fallbackFont(const std::u32string& text, const FontFacePtr& base);
    /// For a cluster that asks for emoji presentation (U+FE0F): a colour font that has its
    /// first scalar, at the base face's size; `fallbackFont` when no colour font has it.
    FontFacePtr emojiFont(const std::u32string& text, const FontFacePtr& base);

    std::size_t fallbackCacheCount() const { return fallbacks_.size(); }
    static constexpr std::size_t maximumFallbackEntries = 65536;

    FT_Library library() const { return library_.get(); }

private:
    FontFacePtr openMatch(const std::string& family, double pixelSize, int weight, int slant);
    FontFacePtr openCached(const FontFaceSource& source);

    struct FallbackKey {
        std::uint64_t baseSerial;
        std::u32string text;
        friend bool operator==(const FallbackKey&, const FallbackKey&) = default;
    };
    struct FallbackKeyHash {
        std::size_t operator()(const FallbackKey& key) const;
    };

    SharedFreeType library_;
    std::unique_ptr<FallbackResolver> resolver_;
    std::unordered_map<FallbackKey, FontFacePtr, FallbackKeyHash> fallbacks_;
    std::unordered_map<FallbackKey, FontFacePtr, FallbackKeyHash> emojiFallbacks_;
    /// Open faces by file, index and size, so a fallback found twice is one face.
    std::unordered_map<std::string, FontFacePtr> faces_;
    std::uint64_t nextSetSerial_ = 1;
};

} // namespace brisel
