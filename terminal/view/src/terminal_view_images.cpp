// Sixel pixels and inline image files laid into the screen as one slice per row.
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <cmath>
#include <memory>

#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_png.h>
#include <terminal/view/terminal_view.h>

namespace brisel {
namespace {

// Rejects NaN and infinity as well as zero and negative sizes, because the sizes are later divided
// by and converted to integers.
bool usable(double value) {
    return std::isfinite(value) && value > 0;
}

} // namespace

// One slice of a shared picture: source is the part to draw, in the picture's pixels, and target
// is where it goes, in the slice's own pixels.
TerminalView::QtImage::QtImage(std::shared_ptr<const PlacedPicture> picture, QRectF source,
                               QRectF target, int pixelWidth, int pixelHeight, int col,
                               KittyLineImageProperties kitty)
    : KittyPlacementImage(pixelWidth, pixelHeight, col, kitty), picture_(std::move(picture)),
      source_(source), target_(target) {}

// A picture standing alone, with its own ledger instead of one shared with other slices. The whole
// image is stretched over the whole slice.
TerminalView::QtImage::QtImage(QImage image, int pixelWidth, int pixelHeight, int col,
                               KittyLineImageProperties kitty)
    : KittyPlacementImage(pixelWidth, pixelHeight, col, kitty),
      picture_(std::make_shared<PlacedPicture>(image, std::make_shared<PlacedPictureLedger>())),
      source_(QRectF(QPointF(0, 0), image.size())), target_(0, 0, pixelWidth, pixelHeight) {}

const QImage& TerminalView::QtImage::picture() const {
    return picture_->image();
}

// Draws the slice on first use and keeps the result for later calls. If the drawing surface cannot
// be allocated, the null image is returned and the next call tries again.
const QImage& TerminalView::QtImage::image() const {
    if (picture().isNull()) {
        // Once the picture is null, the kept drawing is released as well.
        drawn_ = QImage();
        return drawn_;
    }
    if (drawn_.isNull() && pixelWidth() > 0 && pixelHeight() > 0) {
        drawn_ = QImage(pixelWidth(), pixelHeight(), QImage::Format_ARGB32_Premultiplied);
        if (!drawn_.isNull()) {
            // A new QImage holds undefined pixels, and the target may cover only part of the
            // slice.
            drawn_.fill(Qt::transparent);
            QPainter painter(&drawn_);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target_, picture(), source_);
        }
    }
    return drawn_;
}

QImage TerminalView::makeImage(Bytes rgba, int width, int height) {
    // The sides are tested first, since a negative one would turn into a huge unsigned number. The
    // casts come before the multiplication so that it is not done in int: 100 x 50 needs 20000
    // bytes, and surplus bytes are ignored.
    if (width <= 0 || height <= 0 ||
        rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return {};
    }
    // The image takes the bytes over, and frees them with its last copy: an image may be as
    // large as the whole budget, and a copy would double it.
    auto owned = std::make_unique<Bytes>(std::move(rgba));
    // Fetched before the constructor call: the order of arguments is not fixed, so release() might
    // otherwise empty the pointer before data() is read.
    std::uint8_t* pixels = owned->data();
    return QImage(
        pixels, width, height, width * 4, QImage::Format_RGBA8888_Premultiplied,
        [](void* bytes) { const std::unique_ptr<Bytes> freed(static_cast<Bytes*>(bytes)); },
        owned.release());
}

// An image of 200 x 100 in a target of 100 x 100 gets scale 0.5 and lies 100 x 50 at y 25. If
// either has an empty side, the target comes back unchanged, which avoids dividing by zero.
QRectF TerminalView::aspectFitRect(QSizeF image, const QRectF& target) {
    if (image.width() <= 0 || image.height() <= 0 || target.width() <= 0 || target.height() <= 0) {
        return target;
    }
    // The whole image, centred: the smaller of the two scales fits both sides.
    const double s = std::min(target.height() / image.height(), target.width() / image.width());
    const QSizeF fitted = image * s;
    return QRectF(target.center().x() - fitted.width() / 2,
                  target.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
}

// The result has the requested size, with transparent margins beside the picture, and is fully
// transparent for a null image. A zero or negative side gives a null result.
QImage TerminalView::aspectFitImage(const QImage& image, int width, int height) {
    QImage box(std::max(width, 0), std::max(height, 0), QImage::Format_ARGB32_Premultiplied);
    if (box.isNull()) {
        return box;
    }
    box.fill(Qt::transparent);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        return box;
    }
    QPainter painter(&box);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(aspectFitRect(image.size(), QRectF(0, 0, width, height)), image);
    return box;
}

void TerminalView::makeImageFromPixels(Bytes pixels, int width, int height) {
    const QImage image = makeImage(std::move(pixels), width, height);
    if (image.isNull()) {
        return;
    }
    // A kitty placement brings its own requests; sixel images fit the view's width.
    if (const auto& context = inlineImages_->placementContext()) {
        insertImage(image, context->widthRequest, context->heightRequest,
                    context->preserveAspectRatio);
        return;
    }
    // An image wider than the view is requested at 100 percent of its width, and the automatic
    // height follows: at scale 1, 800 x 400 in a view 600 wide becomes 600 x 300 before the
    // general limits.
    const ImageSizeRequest widthRequest =
        this->width() < width ? ImageSizeRequest{ImageSizeRequest::Unit::percent, 100}
                              : ImageSizeRequest{};
    insertImage(image, widthRequest, ImageSizeRequest{}, true);
}

void TerminalView::makeImageFromData(const Bytes& data, ImageSizeRequest width,
                                     ImageSizeRequest height, bool preserveAspectRatio) {
    QByteArray bytes(reinterpret_cast<const char*>(data.data()),
                     static_cast<qsizetype>(data.size()));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    const QByteArray format = reader.format();
    // The format is detected from the bytes themselves. Anything outside these four is dropped
    // without a message.
    if (format != "png" && format != "jpeg" && format != "gif" && format != "bmp") {
        return;
    }
    if (format == "png" && !pngChunksFitInData(data)) {
        return;
    }
    reader.setFormat(format);
    const QSize declared = reader.size();
    // Judged on the size in the header, before read() allocates and decodes the pixels.
    if (!declared.isValid() || !kitty::fitsImageBudget(declared.width(), declared.height())) {
        return;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return;
    }
    insertImage(image, width, height, preserveAspectRatio);
}

// Works in steps: turn the requests into a size in view units, bound it, place the picture once,
// cut the box into one slice per row, then move the cursor if the placement asks for it. Each
// early return comes before the screen is touched.
void TerminalView::insertImage(const QImage& source, ImageSizeRequest widthRequest,
                               ImageSizeRequest heightRequest, bool preserve) {
    if (source.isNull() || !cellDimension()) {
        return;
    }
    const CellSize cell = *cellDimension();
    // Without a native window there is no scale to ask for yet.
    const double scale =
        window() != nullptr && window()->windowHandle() != nullptr ? backingScale() : 1.0;
    const std::optional<KittyPlacementContext> context = inlineImages_->placementContext();
    // A kitty image's automatic size is its pixel size (divided by the scale below).
    const double sourceWidth = source.width();
    const double sourceHeight = source.height();
    // With cells 10 wide and a view 800 wide, 20 cells give 200 and 50 percent gives 400. A pixel
    // count is taken as it is, while an automatic side is the source's size divided by the scale:
    // 300 at scale 2 gives 150.
    const auto target = [](ImageSizeRequest request, double cellSide, double frameSide,
                           double sourceSide, double scale) {
        const auto n = static_cast<double>(request.count);
        switch (request.unit) {
        case ImageSizeRequest::Unit::cells:
            return n * cellSide;
        case ImageSizeRequest::Unit::pixels:
            return n;
        case ImageSizeRequest::Unit::percent:
            return n * 0.01 * frameSide;
        case ImageSizeRequest::Unit::automatic:
            break;
        }
        return sourceSide / scale;
    };
    double w = target(widthRequest, cell.width, width(), sourceWidth, scale);
    double h = target(heightRequest, cell.height, height(), sourceHeight, scale);
    bool fitted = false;
    const bool widthAuto = widthRequest.unit == ImageSizeRequest::Unit::automatic;
    const bool heightAuto = heightRequest.unit == ImageSizeRequest::Unit::automatic;
    // The size comes from the program: drop nonsense and bound the rest.
    if (!usable(w) || !usable(h)) {
        return;
    }
    // No more slices than the lines the buffer can hold: the rest would scroll away unseen.
    const std::int64_t capacity =
        terminal_->rows() +
        (terminal_->isCurrentBufferAlternate() ? 0 : terminal_->options().scrollback.value_or(0));
    // With 24 rows, 1000 lines of scrollback and cells 20 high, the limit is 20480. At least one
    // row is allowed for.
    const double tallest = static_cast<double>(std::max<std::int64_t>(capacity, 1)) * cell.height;
    const double widest = maximumImageWidth / scale;
    const auto narrow = [&] {
        if (w > widest) {
            if (preserve) {
                // The height is worked out first, while w still holds the old width.
                h = h * widest / w;
            }
            w = widest;
        }
    };
    narrow();
    // With one side automatic, it follows from the other: a 400 x 200 source requested 100 wide
    // becomes 50 high. With both given, they form a box that the picture is later fitted into.
    // With both automatic, the proportions are already right.
    if (preserve) {
        if (heightAuto && !widthAuto) {
            h = sourceHeight * w / sourceWidth;
        } else if (widthAuto && !heightAuto) {
            w = sourceWidth * h / sourceHeight;
            // This width was just derived from the height, so the first narrowing has not seen it.
            narrow();
        } else if (!widthAuto && !heightAuto) {
            h = std::min(h, tallest);
            fitted = true;
        }
    }
    if (!usable(w) || !usable(h)) {
        return;
    }
    h = std::min(h, tallest);
    // Rounded up so that a partly filled last row gets a slice: a height of 45 with cells 20 high
    // takes 3 rows.
    const auto rows = static_cast<std::int64_t>(std::ceil(h / cell.height));
    const int sliceWidth = static_cast<int>(w);
    const int sliceHeight = static_cast<int>(cell.height);
    if (sliceWidth <= 0 || sliceHeight <= 0) {
        return;
    }
    // One picture at the source's own resolution for every slice, drawn scaled into its rows
    // when painted; the oldest placed pictures give way when the budget is full.
    const auto picture = placedPictures_.place(source);
    if (!picture) {
        return;
    }
    // Where the picture lies in the box of w x h: whole, or fitted and centred.
    const QRectF area =
        fitted
            ? aspectFitRect(source.size(), QRectF(0, 0, static_cast<int>(w), static_cast<int>(h)))
            : QRectF(0, 0, w, h);
    // Source pixels per unit of the drawn area: 400 source pixels across an area 200 wide give 2.
    const double sourcePerPixelX = source.width() / area.width();
    const double sourcePerPixelY = source.height() / area.height();
    // Read before the slices are placed, so the record, the slices and the final cursor move all
    // use the same starting cell.
    const CursorState cursor = terminal_->screen().cursor();
    const int column = cursor.writeCol;
    const BufferRow startRow = cursor.bufferRow;
    const auto cols = static_cast<std::int64_t>(std::ceil(w / cell.width));
    KittyLineImageProperties kitty;
    if (context) {
        // The record needs both ids; the properties below are set for a placement without them
        // too.
        if (context->imageId && context->placementId) {
            inlineImages_->storePlacementRecord(
                kittyHandOffRecord(*context, column, startRow.value(), cols, rows,
                                   terminal_->isCurrentBufferAlternate()));
        }
        kitty = kittyHandOffProperties(*context, column, startRow.value(), cols, rows);
    }
    std::vector<std::shared_ptr<TerminalImage>> slices;
    slices.reserve(static_cast<std::size_t>(rows));
    for (std::int64_t row = 0; row < rows; ++row) {
        // The row's band of the box, drawn into the slice's whole pixels.
        const QRectF band(0, static_cast<double>(row) * cell.height, sliceWidth, cell.height);
        const QRectF shown = band.intersected(area);
        // Slices are whole pixels high but cells need not be: with a cell height of 17.5 the slice
        // has 17, and the band is squeezed by 17 / 17.5 instead of losing its lower edge.
        const double intoSlice = sliceHeight / cell.height;
        QRectF part;
        QRectF into;
        // A row beside a fitted picture may show none of it. It keeps empty rectangles but still
        // gets a slice, so the slices match the rows one to one.
        if (!shown.isEmpty()) {
            part = QRectF((shown.x() - area.x()) * sourcePerPixelX,
                          (shown.y() - area.y()) * sourcePerPixelY, shown.width() * sourcePerPixelX,
                          shown.height() * sourcePerPixelY);
            into = QRectF(shown.x(), (shown.y() - band.y()) * intoSlice, shown.width(),
                          shown.height() * intoSlice);
        }
        slices.push_back(
            std::make_shared<QtImage>(picture, part, into, sliceWidth, sliceHeight, column, kitty));
    }
    if (terminal_->placeImageSlices(slices, cell.width)) {
        terminal_->markScreenDirty();
    }
    // Applies to kitty placements alone; for other images this method leaves the cursor alone.
    if (context && context->cursorPolicy == 0 && !context->isRelative) {
        // Right of and below the placement, at least one cell each way.
        terminal_->moveCursorForImage(column + std::max<std::int64_t>(cols, 1),
                                      startRow + std::max<std::int64_t>(rows, 1));
    }
}

} // namespace brisel
