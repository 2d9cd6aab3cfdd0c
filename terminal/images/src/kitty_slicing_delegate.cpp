/*
 * Cuts an RGBA image into strips one text row high and attaches them to the terminal's lines from
 * the cursor down. Both entry points end in insertImage: one passes pixels on as they come and
 * takes the sizes from the current placement context, the other decodes PNG data first and is
 * given the sizes. insertImage settles the size in pixels, converts it to cells, stores a
 * placement record if the context names one, then alternates between attaching a strip and feeding
 * a line. Without a known, positive cell size nothing is inserted.
 */
#include <algorithm>
#include <cmath>

#include <terminal/emulator/terminal.h>
#include <terminal/images/inline_image_source.h>
#include <terminal/images/kitty_png.h>
#include <terminal/images/kitty_premultiply.h>
#include <terminal/images/kitty_slicing_delegate.h>

namespace brisel {

namespace {

/// The size asked for along one side, in pixels (scale factor 1).
double targetSide(const ImageSizeRequest& request, double cell, double screen, double source) {
    switch (request.unit) {
    case ImageSizeRequest::Unit::cells:
        return static_cast<double>(request.count) * cell;
    case ImageSizeRequest::Unit::pixels:
        return static_cast<double>(request.count);
    case ImageSizeRequest::Unit::percent:
        // Percent refers to the whole screen side, not to the image: 50 on a screen 800 pixels
        // wide gives 400.
        return static_cast<double>(request.count) * 0.01 * screen;
    case ImageSizeRequest::Unit::automatic:
        break;
    }
    return source;
}

// Rounds up, so a partly covered cell counts as a whole one: 45 pixels over cells of 20 give 3.
// Zero and negative sizes give 0, and the cap keeps the result within the range of an int.
std::int64_t cellsFor(double pixels, double cell) {
    const double count = std::ceil(pixels / cell);
    return count <= 0 ? 0 : static_cast<std::int64_t>(std::min(count, 2147483647.0));
}

} // namespace

void KittySlicingDelegate::makeImageFromPixels(Terminal& terminal, Bytes pixels, int width,
                                               int height) {
    // Kept before the size check, so an image with no area replaces the previous pixels too.
    lastPixels_ = pixels;
    if (width <= 0 || height <= 0) {
        return;
    }
    const auto images = images_.lock();
    const auto& context = images ? images->placementContext() : std::nullopt;
    ImageSizeRequest widthRequest;
    ImageSizeRequest heightRequest;
    bool preserve = true;
    if (context) {
        widthRequest = context->widthRequest;
        heightRequest = context->heightRequest;
        preserve = context->preserveAspectRatio;
    } else if (cellSize_ && terminal.cols() * cellSize_->first < width) {
        // Too wide for the screen and no context to give a size: ask for the full screen width.
        // With an automatic height the image then shrinks in proportion, so 1600x400 on an 800
        // pixel screen becomes 800x200.
        widthRequest = {ImageSizeRequest::Unit::percent, 100};
    }
    insertImage(terminal, pixels, width, height, widthRequest, heightRequest, preserve);
}

void KittySlicingDelegate::makeImageFromData(Terminal& terminal, const Bytes& data,
                                             ImageSizeRequest width, ImageSizeRequest height,
                                             bool preserveAspectRatio) {
    const auto decoded = decodeKittyPNGToRGBA(data);
    if (!decoded) {
        return; // what cannot be decoded is dropped, as the view does
    }
    // Only this path multiplies the colours by alpha; makeImageFromPixels passes its bytes on
    // unchanged.
    const Bytes pixels = premultiplyKittyRGBA(decoded->bytes);
    insertImage(terminal, pixels, decoded->width, decoded->height, width, height,
                preserveAspectRatio);
}

void KittySlicingDelegate::insertImage(Terminal& terminal, const Bytes& pixels, int width,
                                       int height, ImageSizeRequest widthRequest,
                                       ImageSizeRequest heightRequest, bool preserve) {
    // Both cell sides are divisors below, so they must be positive. An image turned away here is
    // not counted in insertedImages_.
    if (!cellSize_ || cellSize_->first <= 0 || cellSize_->second <= 0) {
        return;
    }
    ++insertedImages_;
    const double cellW = cellSize_->first;
    const double cellH = cellSize_->second;
    double w = targetSide(widthRequest, cellW, static_cast<double>(terminal.cols()) * cellW, width);
    double h =
        targetSide(heightRequest, cellH, static_cast<double>(terminal.rows()) * cellH, height);
    const bool autoW = widthRequest.unit == ImageSizeRequest::Unit::automatic;
    const bool autoH = heightRequest.unit == ImageSizeRequest::Unit::automatic;
    // Just one automatic side is derived from the other. A 200x100 image asked for at 10 cells of
    // 8 pixels gets w = 80 and h = 100 * 80 / 200 = 40. With both sides automatic the source size
    // stays, and with both given the image is stretched.
    if (preserve && autoH && !autoW) {
        h = height * w / width;
    } else if (preserve && autoW && !autoH) {
        w = width * h / height;
    }
    const std::int64_t rows = cellsFor(h, cellH);
    const std::int64_t cols = cellsFor(w, cellW);

    const auto images = images_.lock();
    const std::optional<KittyPlacementContext> context =
        images ? images->placementContext() : std::nullopt;
    const Buffer& buffer = terminal.buffer();
    // Taken before the loop, because the line feeds there move the cursor, while the record, the
    // strip properties and the final cursor move all need the starting cell.
    const std::int64_t startCol = buffer.x();
    const BufferRow startRow = buffer.bufferRow(buffer.cursorRow());
    // A context exists only if images was locked, so the pointer is valid here. Without both ids
    // no record is stored, but the strips still carry the context's properties.
    if (context && context->imageId && context->placementId) {
        images->storePlacementRecord(kittyHandOffRecord(*context, startCol, startRow.value(), cols,
                                                        rows, terminal.isCurrentBufferAlternate()));
    }
    const KittyLineImageProperties kitty =
        context ? kittyHandOffProperties(*context, startCol, startRow.value(), cols, rows)
                : KittyLineImageProperties{};
    // Strips past the line list's capacity would only scroll out again.
    const std::int64_t strips = std::min(rows, buffer.lines().maxLength());
    const int stripWidth = static_cast<int>(std::min(w, 2147483647.0));
    bool scrolled = false;
    for (std::int64_t i = 0; i < strips; ++i) {
        // Fetched anew on each turn, as the cursor position has changed since the last line feed.
        const Buffer& active = terminal.buffer();
        // The source rows this strip shows, top down.
        const double sliceHeight = static_cast<double>(height) / h * cellH;
        // Each strip starts at the rounded-down row where the one before ended, so no source row
        // is lost or shown twice. With height 100, h 40 and cells of 16, sliceHeight is 40 and the
        // three strips take rows 0-40, 40-80 and 80-100, the last one clamped. A strongly enlarged
        // image can give strips with no source rows.
        const auto top = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor(static_cast<double>(i) * sliceHeight)), 0, height);
        const auto bottom = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor(static_cast<double>(i + 1) * sliceHeight)), top,
            height);
        // Four bytes per pixel; the buffer must hold at least width * height * 4 bytes.
        Bytes slice(pixels.begin() + top * width * 4, pixels.begin() + bottom * width * 4);
        auto strip = std::make_shared<KittyRGBAStrip>(stripWidth, static_cast<int>(cellH),
                                                      active.x(), kitty, std::move(slice), width,
                                                      static_cast<int>(bottom - top));
        // Must come before the line feed, since the line is found from the cursor: its row on the
        // screen plus the buffer's base.
        terminal.attachLineImage(active, active.y() + active.yBase(), std::move(strip));
        terminal.markRowDirty(active.y());
        const std::int64_t base = active.yBase();
        terminal.lineFeedForImage();
        // A changed base means the line feed moved the screen's contents, so marking single rows
        // dirty is not enough.
        scrolled = scrolled || terminal.buffer().yBase() != base;
    }
    if (scrolled) {
        terminal.markScreenDirty();
    }
    // The cursor target lies past the image by its size in cells, at least one each way: from
    // column 5 with 3 columns it is column 8. Other cursor policies and relative placements leave
    // the cursor where the line feeds put it.
    if (context && context->cursorPolicy == 0 && !context->isRelative) {
        terminal.moveCursorForImage(startCol + std::max<std::int64_t>(cols, 1),
                                    startRow + std::max<std::int64_t>(rows, 1));
    }
}

} // namespace brisel
