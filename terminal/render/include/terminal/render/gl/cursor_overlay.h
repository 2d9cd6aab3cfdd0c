#pragma once

// The terminal cursor as vertices, rebuilt every frame: hollow while the view tracks focus
// and has none, else an underline, bar or block by style; under a filled block the cell's
// character is drawn again in the caret text colour, clipped to the block. The cursor sits on
// the cell that shows its column (the row's bidirectional order).
//
// Thread: the GUI thread, inside the frame build.

#include <cstdint>
#include <vector>

#include <terminal/emulator/screen_reader.h>
#include <terminal/render/gl/gl_records.h>
#include <terminal/render/gl/gl_renderer_host.h>
#include <terminal/render/gl/texture_caches.h>

namespace brisel {

struct CursorOverlay {
    std::vector<ColorVertex> colorVertices;
    std::vector<GlyphVertex> glyphVerticesGray;
    std::vector<GlyphVertex> glyphVerticesColor;
};

struct CursorFrameInputs {
    /// The line list rows on the view's top row and of the first and last row drawn.
    BufferRow yDisp{0};
    BufferRow firstRow{0};
    BufferRow lastRow{0};
    double scale = 1;
    /// Points.
    double cellWidth = 0;
    double cellHeight = 0;
    double descent = 0;
    double leading = 0;
    /// The blink phase: false hides a blinking cursor.
    bool blinkOn = true;
};

CursorOverlay buildCursorOverlay(GlRendererHost& host, TextureCaches& caches,
                                 const ScreenReader& screen, const CursorFrameInputs& frame);

} // namespace brisel
