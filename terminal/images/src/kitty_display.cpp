/*
 * Puts an image on the screen, at the cursor or relative to a parent placement, and moves the
 * cursor past it. placeKittyImage limits the pixel offsets, resolves the anchor and applies the
 * crop, then sets a placement context that the drawing side can read while the delegate makes the
 * image. Virtual placements branch off before the anchor is resolved and leave just a record. Cell
 * counts for the cursor come from the command when it gives both, else from the pixel size and the
 * delegate's cell size. False is returned only after an error reply, so callers must not answer
 * again.
 */
#include <algorithm>
#include <cmath>

#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_png.h>
#include <terminal/images/kitty_premultiply.h>
#include <terminal/images/kitty_reply.h>
#include <terminal/images/terminal_inline_images.h>

namespace brisel {

namespace {

struct CellSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

/// The delegate's cell size in device pixels; a zero side counts as none (a view reports
/// nothing useful before its font metrics exist).
std::optional<CellSize> cellSizeOf(Terminal& terminal) {
    const auto delegate = terminal.delegate();
    if (delegate == nullptr) {
        return std::nullopt;
    }
    const auto size = delegate->cellPixelSize(terminal);
    if (!size || size->first <= 0 || size->second <= 0) {
        return std::nullopt;
    }
    return CellSize{size->first, size->second};
}

/// Source crop: nothing when the rectangle covers the image, else the cut pixels or an error.
std::variant<std::optional<KittyGraphicsPayload>, std::string_view>
cropPayload(const KittyGraphicsPayload& payload, const KittyGraphicsControl& control) {
    // The uncropped case leaves early, before a PNG would have to be decoded.
    if (control.cropX == 0 && control.cropY == 0 && control.cropWidth == 0 &&
        control.cropHeight == 0) {
        return std::optional<KittyGraphicsPayload>{};
    }
    Bytes pixels;
    std::int64_t w = payload.width();
    std::int64_t h = payload.height();
    const Bytes* source = &payload.bytes();
    // A PNG's compressed bytes cannot be cut by rows, so it is decoded first, and the limits below
    // use the decoded size.
    if (payload.kind() == KittyGraphicsPayload::Kind::png) {
        auto decoded = decodeKittyPNGToRGBA(payload.bytes());
        if (!decoded) {
            return std::string_view("ENOTSUP: cannot crop png");
        }
        pixels = std::move(decoded->bytes);
        w = decoded->width;
        h = decoded->height;
        source = &pixels;
    }
    // The origin is clamped first, so the remainders w - x0 and h - y0 are never negative. In an
    // image 100 wide, cropX 90 with cropWidth 50 gives 10 columns; cropX 120 gives x0 = 100 and 0
    // columns, refused below.
    const std::int64_t x0 = std::min(std::max<std::int64_t>(control.cropX, 0), w);
    const std::int64_t y0 = std::min(std::max<std::int64_t>(control.cropY, 0), h);
    const std::int64_t cw = control.cropWidth < 1 ? w - x0 : std::min(control.cropWidth, w - x0);
    const std::int64_t ch = control.cropHeight < 1 ? h - y0 : std::min(control.cropHeight, h - y0);
    if (x0 == 0 && y0 == 0 && cw == w && ch == h) {
        // The PNG is already decoded here, so its pixels are passed on rather than decoded a
        // second time; for RGBA the empty result tells the caller to use the original.
        if (payload.kind() == KittyGraphicsPayload::Kind::png) {
            return std::optional<KittyGraphicsPayload>(KittyGraphicsPayload::rgba(
                std::move(pixels), static_cast<int>(w), static_cast<int>(h)));
        }
        return std::optional<KittyGraphicsPayload>{};
    }
    if (cw < 1 || ch < 1) {
        return std::string_view("EINVAL: bad crop");
    }
    Bytes cut(static_cast<std::size_t>(cw * ch * 4));
    // Offsets are in bytes, 4 per pixel: with w = 100, x0 = 90, y0 = 2 and cw = 10, the first row
    // copies 40 bytes from (2 x 100 + 90) x 4 = 1160.
    for (std::int64_t i = 0; i < ch; ++i) {
        const auto from = source->begin() + ((y0 + i) * w + x0) * 4;
        std::copy(from, from + cw * 4, cut.begin() + i * cw * 4);
    }
    return std::optional<KittyGraphicsPayload>(
        KittyGraphicsPayload::rgba(std::move(cut), static_cast<int>(cw), static_cast<int>(ch)));
}

// A count below 1 means the side was not asked for and gives a default request.
ImageSizeRequest cellsOrAuto(std::int64_t count) {
    if (count >= 1) {
        return {ImageSizeRequest::Unit::cells, count};
    }
    return {};
}

struct Span {
    std::int64_t cols = 0;
    std::int64_t rows = 0;
};

/// The cells the image covers, when they can be known.
std::optional<Span> spanOf(const KittyGraphicsPayload& payload, const KittyGraphicsControl& control,
                           const std::optional<CellSize>& cell, std::int64_t offsetX,
                           std::int64_t offsetY) {
    const std::int64_t c = control.columns;
    const std::int64_t r = control.rows;
    // Counts past any screen are cut so that the cursor arithmetic cannot overflow.
    constexpr std::int64_t largest = std::int64_t{1} << 31;
    // Both counts given: the answer needs neither the image's size nor a cell size, so it works
    // without a delegate too.
    if (c >= 1 && r >= 1) {
        return Span{std::min(c, largest), std::min(r, largest)};
    }
    if (!cell) {
        return std::nullopt;
    }
    std::int64_t w = payload.width();
    std::int64_t h = payload.height();
    if (payload.kind() == KittyGraphicsPayload::Kind::png) {
        const auto size = kittyPNGPixelSize(payload.bytes());
        // With no readable size the span is unknown, and placeKittyImage then does not move the
        // cursor itself.
        if (!size) {
            return std::nullopt;
        }
        std::tie(w, h) = *size;
    }
    if (w < 1 || h < 1) {
        return std::nullopt;
    }
    // Drawn width and height in pixels: the image's own side, or the requested cells times the
    // cell size.
    double kpx =
        c < 1 ? static_cast<double>(w) : static_cast<double>(c) * static_cast<double>(cell->width);
    double lpx =
        r < 1 ? static_cast<double>(h) : static_cast<double>(r) * static_cast<double>(cell->height);
    // c = 0 or r = 0 here: the aspect ratio is always kept.
    const double ratio = static_cast<double>(w) / static_cast<double>(h);
    // One side given: the other follows from the ratio. A 200 x 100 image with c = 10 and cells of
    // 10 x 20 is drawn 100 wide, so 100 / 2 = 50 high, which takes 3 rows.
    if (c < 1 && r >= 1) {
        kpx = ratio * lpx;
    } else if (c >= 1 && r < 1) {
        lpx = kpx / ratio;
    }
    // Part of a cell counts as a whole one. The cut to largest happens while the count is still a
    // double, because converting a double beyond the integer's range is undefined.
    const auto cells = [largest](double pixels, std::int64_t size) {
        const double count = std::ceil(pixels / static_cast<double>(size));
        return std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::min(count, static_cast<double>(largest))), 1, largest);
    };
    // The offset shifts the image and can cost a further cell: 100 pixels at offset 5 cover 11
    // columns of 10.
    return Span{cells(static_cast<double>(offsetX) + kpx, cell->width),
                cells(lpx + static_cast<double>(offsetY), cell->height)};
}

} // namespace

// Draws nothing and leaves the cursor alone; the record is what virtualPlacements later finds for
// placeholder text.
bool TerminalInlineImages::placeVirtual(Terminal& terminal, const KittyGraphicsControl& control,
                                        std::optional<std::uint32_t> imageId,
                                        std::int64_t pixelOffsetX, std::int64_t pixelOffsetY) {
    if (control.parentImageId || control.parentPlacementId) {
        replyKittyError(terminal, control, "EINVAL: virtual placement cannot refer to parent");
        return false;
    }
    // A record is keyed by image id, so an image without one leaves nothing to refer to; this
    // still counts as success.
    if (!imageId) {
        return true;
    }
    const Buffer& buffer = terminal.buffer();
    const std::uint32_t placementId =
        control.placementId ? *control.placementId : state_.allocatePlacementId();
    // An earlier placement with this key goes first, along with any strips it has on lines, which
    // replacing the record alone would leave behind.
    removeKittyPlacement(terminal, {*imageId, placementId});
    KittyPlacementRecord record;
    record.imageId = *imageId;
    record.placementId = placementId;
    record.pixelOffsetX = pixelOffsetX;
    record.pixelOffsetY = pixelOffsetY;
    record.col = buffer.x();
    record.row = buffer.y() + buffer.yBase();
    record.cols = std::max<std::int64_t>(control.columns, 0);
    record.rows = std::max<std::int64_t>(control.rows, 0);
    record.zIndex = control.zIndex;
    record.isVirtual = true;
    // Remembered so that lookups and pruning can tell the two screens' placements apart.
    record.isAlternateBuffer = terminal.isCurrentBufferAlternate();
    state_.putPlacement(record);
    // Without a placement id each command adds another record, so the limit is applied after every
    // insertion.
    boundPlacementRecords(terminal);
    return true;
}

bool TerminalInlineImages::placeKittyImage(Terminal& terminal, const SharedKittyPayload& payload,
                                           const KittyGraphicsControl& control,
                                           std::optional<std::uint32_t> imageId,
                                           std::optional<std::uint32_t> imageNumber) {
    const auto cell = cellSizeOf(terminal);
    std::int64_t offsetX = std::max<std::int64_t>(control.pixelOffsetX, 0);
    std::int64_t offsetY = std::max<std::int64_t>(control.pixelOffsetY, 0);
    // An offset stays inside its first cell: 25 with cells 10 wide becomes 9. Without a cell size
    // only negative values are cut.
    if ((offsetX != 0 || offsetY != 0) && cell) {
        offsetX = std::min(offsetX, std::max<std::int64_t>(cell->width - 1, 0));
        offsetY = std::min(offsetY, std::max<std::int64_t>(cell->height - 1, 0));
    }
    if (control.unicodePlaceholder == 1) {
        return placeVirtual(terminal, control, imageId, offsetX, offsetY);
    }

    // Parent and crop are checked before the old placement of the same key is removed, so either
    // error leaves that one on screen.
    const auto anchor = resolveKittyParent(terminal, control);
    if (const auto* error = std::get_if<std::string_view>(&anchor)) {
        replyKittyError(terminal, control, *error);
        return false;
    }
    const ResolvedAnchor& resolved = std::get<ResolvedAnchor>(anchor);
    auto cropped = cropPayload(*payload, control);
    if (const auto* error = std::get_if<std::string_view>(&cropped)) {
        replyKittyError(terminal, control, *error);
        return false;
    }
    // shown refers into cropped or payload and is read again for the cursor move at the end, so
    // both must outlive the delegate call.
    auto& cut = std::get<std::optional<KittyGraphicsPayload>>(cropped);
    const KittyGraphicsPayload& shown = cut ? *cut : *payload;

    KittyPlacementContext context;
    context.imageId = imageId ? imageId : control.imageId;
    context.imageNumber = imageNumber ? imageNumber : control.imageNumber;
    context.placementId = control.placementId;
    context.parentImageId = control.parentImageId;
    context.parentPlacementId = control.parentPlacementId;
    context.parentOffsetH = control.offsetH;
    context.parentOffsetV = control.offsetV;
    context.zIndex = control.zIndex;
    context.widthRequest = cellsOrAuto(control.columns);
    context.heightRequest = cellsOrAuto(control.rows);
    // Only a command that gives both sides may distort the image.
    context.preserveAspectRatio = control.columns == 0 || control.rows == 0;
    context.cursorPolicy = control.cursorPolicy;
    context.isRelative = resolved.isRelative;
    context.pixelOffsetX = offsetX;
    context.pixelOffsetY = offsetY;

    const Buffer& buffer = terminal.buffer();
    // Kept as a screen position before a relative anchor moves the cursor, so that it can be put
    // back afterwards.
    const int savedX = buffer.x();
    const int savedY = buffer.y();
    // Placing the same key again replaces the old placement instead of showing the image twice.
    if (imageId && control.placementId) {
        removeKittyPlacement(terminal, {*imageId, *control.placementId});
    }
    if (resolved.isRelative) {
        // The anchor's row is a buffer row: 105 with yBase 100 is screen row 5. A row off the
        // screen is refused, while a column outside is moved to the nearest edge.
        const std::int64_t screenRow =
            kittySaturatingSubtract(resolved.position.row, buffer.yBase());
        if (screenRow < 0 || screenRow >= terminal.rows()) {
            replyKittyError(terminal, control, "EINVAL: placement out of range");
            return false;
        }
        terminal.setCursorForImage(static_cast<int>(std::clamp<std::int64_t>(
                                       resolved.position.col, 0, terminal.cols() - 1)),
                                   ScreenRow(screenRow));
    }
    // Read after the possible move to the anchor, since the image starts at the cursor.
    const std::int64_t startCol = buffer.x();
    const BufferRow startRow = buffer.bufferRow(buffer.cursorRow());

    // Set for the delegate call alone; left in place, it would attach this placement's ids to the
    // next image drawn from elsewhere.
    placementContext_ = context;
    if (const auto delegate = terminal.delegate()) {
        // Raw pixels go out premultiplied and without a size request, which they get only through
        // the context; a PNG stays encoded and takes its requests as arguments too.
        if (shown.kind() == KittyGraphicsPayload::Kind::rgba) {
            delegate->makeImageFromPixels(terminal, premultiplyKittyRGBA(shown.bytes()),
                                          shown.width(), shown.height());
        } else {
            delegate->makeImageFromData(terminal, shown.bytes(), context.widthRequest,
                                        context.heightRequest, context.preserveAspectRatio);
        }
    }
    placementContext_.reset();

    // The delegate may have scrolled or reset the screen: take the active buffer again.
    const Buffer& after = terminal.buffer();
    if (control.cursorPolicy == 1 || resolved.isRelative) {
        terminal.setCursorForImage(savedX, ScreenRow(savedY));
    } else if (const auto span = spanOf(shown, control, cell, offsetX, offsetY)) {
        if (cell) {
            terminal.moveCursorForImage(startCol + span->cols, startRow + span->rows);
        } else {
            // With no cell size the rows are walked from the start row, which is turned back into
            // a screen row and clamped in case drawing scrolled it off.
            terminal.setCursorForImage(
                static_cast<int>(startCol),
                ScreenRow(std::clamp<std::int64_t>(startRow - after.bufferRow(ScreenRow(0)), 0,
                                                   terminal.rows() - 1)));
            // Past the screen and the whole line list every further scroll adds a blank line
            // and nothing else: a huge r stops there.
            const std::int64_t steps =
                std::min(span->rows, terminal.rows() + after.lines().count());
            for (std::int64_t i = 0; i < steps; ++i) {
                terminal.indexForImage();
            }
            // The row is taken from the cursor as it is now, because indexing may have scrolled;
            // only the column comes from the span.
            terminal.moveCursorForImage(startCol + span->cols, after.bufferRow(after.cursorRow()));
        }
    }
    // Drawing can add a record through storePlacementRecord, so the limit is applied once it is
    // done.
    boundPlacementRecords(terminal);
    return true;
}

} // namespace brisel
