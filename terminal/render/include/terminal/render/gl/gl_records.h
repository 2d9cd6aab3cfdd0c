#pragma once

// The GPU records the shaders read and the per-row draw lists built from them. Positions and
// sizes are device pixels of the drawable, origin at the bottom left, y up; texture
// coordinates are fractions of the texture's size, v up (textures hold their bottom row
// first). A cell record is one quad (drawn as one instance); a vertex list gives every quad as
// six vertices: (left, bottom), (right, bottom), (left, top), (right, bottom), (right, top),
// (left, top).

#include <array>
#include <cstdint>
#include <vector>

#include <terminal/render/gl/gl_device.h>

namespace brisel {

using Rgba = std::array<float, 4>;

struct ColorCell {
    std::array<float, 2> position{};
    std::array<float, 2> size{};
    Rgba color{};
};
static_assert(sizeof(ColorCell) == 32);

struct TextCell {
    std::array<float, 2> position{};
    std::array<float, 2> size{};
    std::array<float, 2> texOrigin{};
    std::array<float, 2> texSize{};
    Rgba color{};
};
static_assert(sizeof(TextCell) == 48);

struct GlyphVertex {
    std::array<float, 2> position{};
    std::array<float, 2> texCoord{};
    Rgba color{};
    friend bool operator==(const GlyphVertex&, const GlyphVertex&) = default;
};
static_assert(sizeof(GlyphVertex) == 32);

struct ColorVertex {
    std::array<float, 2> position{};
    Rgba color{};
    friend bool operator==(const ColorVertex&, const ColorVertex&) = default;
};
static_assert(sizeof(ColorVertex) == 24);

struct ImageDraw {
    SharedGlTexture texture;
    std::vector<GlyphVertex> vertices;
};

/// One row's draw lists, drawn in the order background, under-images, powerline joins, gray
/// glyphs, colour glyphs, decorations, placeholder pieces, over-images, other images.
struct RowDrawData {
    std::vector<ColorCell> backgroundCells;
    std::vector<ColorCell> powerlineJoinCells;
    std::vector<TextCell> glyphCellsGray;
    std::vector<TextCell> glyphCellsColor;
    std::vector<ColorCell> decorationCells;
    std::vector<ImageDraw> underImageDraws;
    std::vector<ImageDraw> placeholderImageDraws;
    std::vector<ImageDraw> overImageDraws;
    std::vector<ImageDraw> otherImageDraws;
};

/// The nine lists of every visible row concatenated, top row first.
using FrameDrawData = RowDrawData;

} // namespace brisel
