#pragma once

// A terminal delegate without a window: a fixed cell size, and images laid into the screen
// as the view does (size from the requests, a placement record from the placement context,
// one RGBA strip per text row attached at the cursor, a line feed after each, the kitty
// cursor movement). The headless tests, the fuzz target and the CI benchmark use it in place
// of the view. Strips keep their slice of the source pixels unscaled. Thread: the terminal's.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <terminal/emulator/terminal_delegate.h>
#include <terminal/images/kitty_placement_image.h>

namespace brisel {

class InlineImageSource;

/// One strip: the source rows it shows, premultiplied RGBA.
class KittyRGBAStrip final : public KittyPlacementImage {
public:
    KittyRGBAStrip(int pixelWidth, int pixelHeight, int col, KittyLineImageProperties kitty,
                   Bytes pixels, int sourceWidth, int sourceHeight)
        : KittyPlacementImage(pixelWidth, pixelHeight, col, kitty), pixels_(std::move(pixels)),
          sourceWidth_(sourceWidth), sourceHeight_(sourceHeight) {}
    const Bytes& pixels() const { return pixels_; }
    int sourceWidth() const { return sourceWidth_; }
    int sourceHeight() const { return sourceHeight_; }

private:
    Bytes pixels_;
    int sourceWidth_;
    int sourceHeight_;
};

class KittySlicingDelegate : public TerminalDelegate {
public:
    /// The images' read side (for the placement context and the records); not owned.
    KittySlicingDelegate(std::weak_ptr<InlineImageSource> images,
                         std::optional<std::pair<int, int>> cellSize)
        : images_(std::move(images)), cellSize_(cellSize) {}

    const std::string& replies() const { return replies_; }
    void clearReplies() { replies_.clear(); }
    /// The pixels of the last bitmap handed over, as they came.
    const Bytes& lastPixels() const { return lastPixels_; }
    int insertedImages() const { return insertedImages_; }

    void sendReply(Terminal&, ByteSpan bytes) override {
        replies_.append(bytes.begin(), bytes.end());
    }
    void currentDirectoryChanged(Terminal&) override {}
    std::optional<std::pair<int, int>> cellPixelSize(Terminal&) override { return cellSize_; }
    void makeImageFromPixels(Terminal& terminal, Bytes pixels, int width, int height) override;
    void makeImageFromData(Terminal& terminal, const Bytes& data, ImageSizeRequest width,
                           ImageSizeRequest height, bool preserveAspectRatio) override;

private:
    void insertImage(Terminal& terminal, const Bytes& pixels, int width, int height,
                     ImageSizeRequest widthRequest, ImageSizeRequest heightRequest,
                     bool preserveAspectRatio);

    std::weak_ptr<InlineImageSource> images_;
    std::optional<std::pair<int, int>> cellSize_;
    std::string replies_;
    Bytes lastPixels_;
    int insertedImages_ = 0;
};

} // namespace brisel
