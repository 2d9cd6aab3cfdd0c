#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <terminal/images/kitty_limits.h>
#include <terminal/images/sixel_decoder.h>

namespace brisel {

namespace {

constexpr std::uint8_t poundChar = '#';
constexpr std::uint8_t repeatChar = '!';
constexpr std::uint8_t carriageReturnChar = '$';
constexpr std::uint8_t newLineChar = '-';
constexpr std::uint8_t firstSixel = '?';
constexpr std::uint8_t lastSixel = '~';
constexpr std::int64_t bandHeight = 6;
/// Parameters of a colour introducer that mean something: Pc, Pu, Px, Py, Pz.
constexpr int usedParameters = 5;

bool isDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

std::int64_t readNumber(const std::uint8_t*& at, const std::uint8_t* end) {
    std::int64_t value = 0;
    while (at != end && isDigit(*at)) {
        value = std::min(value * 10 + (*at - '0'), sixel::maximumNumber);
        ++at;
    }
    return value;
}

struct ColorIntroducer {
    std::array<std::int64_t, usedParameters> parameters{};
    /// How many parameters there were, counting at most one past the used ones.
    int count = 0;
};

/// The parameters after a "#"; false when there are none, which ends decoding.
[[gnu::always_inline]] inline bool
readColorIntroducer(const std::uint8_t*& at, const std::uint8_t* end, ColorIntroducer& out) {
    out.count = 0;
    for (;;) {
        if (at != end && *at == ';' && at + 1 != end) {
            ++at;
        }
        if (at == end || !isDigit(*at)) {
            break;
        }
        const std::int64_t value = readNumber(at, end);
        if (out.count < usedParameters) {
            out.parameters[static_cast<std::size_t>(out.count)] = value;
        }
        out.count = std::min(out.count + 1, usedParameters + 1);
    }
    return out.count > 0;
}

/// Both passes read the data alike; only what they do at each control differs.
template <typename Pass>
void interpret(const std::uint8_t* at, const std::uint8_t* end, Pass& pass) {
    ColorIntroducer introducer;
    while (at != end) {
        if (*at == poundChar) {
            ++at;
            if (!readColorIntroducer(at, end, introducer)) {
                break;
            }
            pass.colorIntroducer(introducer);
            continue;
        }
        std::int64_t count = 1;
        while (at != end && *at != poundChar) {
            const std::uint8_t c = *at++;
            if (c >= firstSixel && c <= lastSixel) {
                const auto bits = static_cast<unsigned>(c - firstSixel);
                if (count == 1) {
                    pass.sixel(bits);
                } else {
                    if (count > 0) {
                        pass.repeatedSixel(bits, count);
                    }
                    count = 1;
                }
            } else if (c == newLineChar) {
                pass.newLine();
            } else if (c == carriageReturnChar) {
                pass.carriageReturn();
            } else if (c == repeatChar && at != end && isDigit(*at)) {
                count = readNumber(at, end);
            }
        }
    }
    pass.finish();
}

/// Positions stop at the largest side (single steps may pass it, they never add up to an
/// overflow), so no sum can overflow whatever the data.
std::int64_t advance(std::int64_t position, std::int64_t by) {
    return position >= sixel::maximumSide ? position : std::min(position + by, sixel::maximumSide);
}

std::int64_t clipped(std::int64_t position) {
    return std::min(position, sixel::maximumSide);
}

class MeasurePass {
public:
    void colorIntroducer(const ColorIntroducer&) {}
    void newLine() {
        endBand();
        maxX_ = std::max(maxX_, x_);
        x_ = 0;
        y_ = advance(y_, bandHeight);
    }
    void carriageReturn() {
        maxX_ = std::max(maxX_, x_);
        x_ = 0;
    }
    // The band's height is that of its highest set bit, found once at its end.
    void sixel(unsigned bits) {
        bandBits_ |= bits;
        ++x_;
    }
    void repeatedSixel(unsigned bits, std::int64_t count) {
        bandBits_ |= bits;
        x_ = advance(x_, count);
    }
    void finish() {
        endBand();
        maxX_ = std::max(maxX_, x_);
    }
    int width() const { return static_cast<int>(clipped(maxX_)); }
    int height() const { return static_cast<int>(maxY_); }

private:
    void endBand() {
        if (bandBits_ != 0) {
            maxY_ = std::max(maxY_, clipped(y_ + std::bit_width(bandBits_)));
            bandBits_ = 0;
        }
    }

    std::int64_t x_ = 0;
    std::int64_t y_ = 0;
    std::int64_t maxX_ = 0;
    std::int64_t maxY_ = 0;
    unsigned bandBits_ = 0;
};

std::uint32_t percentToByte(std::int64_t percent) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(percent, 0, 100) * 255 / 100);
}

std::uint32_t hlsComponent(double percent) {
    return percentToByte(static_cast<std::int64_t>(std::trunc(percent)));
}

/// One column of a band: its six pixels (R, G, B, A in memory) and two unused lanes, so that
/// painting one sixel is one masked vector store instead of six scattered ones.
using ColumnLanes = std::uint32_t __attribute__((vector_size(32)));
constexpr std::size_t columnLanes = 8;

struct alignas(32) BandColumn {
    ColumnLanes pixels;
};

/// For each sixel's bits, the lanes it paints (all ones) and keeps (zero).
constexpr auto paintMasks = [] {
    std::array<std::array<std::uint32_t, columnLanes>, 64> masks{};
    for (unsigned bits = 0; bits < masks.size(); ++bits) {
        for (unsigned k = 0; k < bandHeight; ++k) {
            masks[bits][k] = ((bits >> k) & 1U) != 0 ? 0xFFFF'FFFFU : 0U;
        }
    }
    return masks;
}();

/// By reference: a 32-byte vector returned by value would change the ABI with the target.
void loadPaintMask(unsigned bits, ColumnLanes& mask) {
    std::memcpy(&mask, paintMasks[bits].data(), sizeof mask);
}

class PaintPass {
public:
    PaintPass(SixelImage& image, const ColorTable& defaultColors)
        : defaultColors_(defaultColors), pixels_(image.pixels.data()), width_(image.width),
          height_(image.height), stride_(static_cast<std::size_t>(image.width) * 4),
          band_(static_cast<std::size_t>(image.width), BandColumn{}) {
        startBand();
    }

    void colorIntroducer(const ColorIntroducer& introducer) {
        const auto number = std::min(introducer.parameters[0], sixel::maximumRegister);
        if (introducer.count > 1) {
            defineColor(number, introducer);
        }
        const std::uint32_t c = paintColor(static_cast<std::size_t>(number));
        paint_ = ColumnLanes{c, c, c, c, c, c, c, c};
    }
    void newLine() {
        endBand();
        x_ = 0;
        y_ = advance(y_, bandHeight);
        startBand();
    }
    void carriageReturn() { x_ = 0; }
    // A column always has six pixels; rows past the image's bottom are not copied out.
    void sixel(unsigned bits) {
        if (bits != 0 && x_ < width_ && bandRows_ != 0) {
            bandPainted_ = true;
            ColumnLanes mask;
            loadPaintMask(bits, mask);
            ColumnLanes& column = band_[static_cast<std::size_t>(x_)].pixels;
            column = (column & ~mask) | (paint_ & mask);
        }
        ++x_;
    }
    void repeatedSixel(unsigned bits, std::int64_t count) {
        if (bits != 0 && x_ < width_ && bandRows_ != 0) {
            bandPainted_ = true;
            ColumnLanes mask;
            loadPaintMask(bits, mask);
            const ColumnLanes paint = paint_ & mask;
            BandColumn* column = band_.data() + x_;
            BandColumn* const last = column + std::min(count, width_ - x_);
            for (; column != last; ++column) {
                column->pixels = (column->pixels & ~mask) | paint;
            }
        }
        x_ = advance(x_, count);
    }
    void finish() { endBand(); }

private:
    void startBand() {
        bandRows_ = static_cast<std::size_t>(std::clamp<std::int64_t>(height_ - y_, 0, bandHeight));
    }
    /// The band is final once left (the data never goes back up): its columns become rows of
    /// the image.
    void endBand() {
        if (!bandPainted_) {
            return;
        }
        const BandColumn* const columns = band_.data();
        const std::size_t width = band_.size();
        std::uint8_t* row = pixels_ + static_cast<std::size_t>(y_) * stride_;
        for (std::size_t k = 0; k < bandRows_; ++k, row += stride_) {
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint32_t pixel = columns[x].pixels[k];
                std::memcpy(row + x * 4, &pixel, 4);
            }
        }
        std::fill(band_.begin(), band_.end(), BandColumn{});
        bandPainted_ = false;
    }

    void defineColor(std::int64_t number, const ColorIntroducer& introducer) {
        if (introducer.count < usedParameters) {
            return;
        }
        const auto& p = introducer.parameters;
        std::uint32_t packed = 0;
        if (p[1] == 2) {
            packed = percentToByte(p[2]) << 24 | percentToByte(p[3]) << 16 |
                     percentToByte(p[4]) << 8 | 255U;
        } else if (p[1] == 1) {
            packed = sixelHLSToRGB(p[2], p[3], p[4]) << 8 | 255U;
        } else {
            return;
        }
        const auto index = static_cast<std::size_t>(number);
        if (palette_.size() <= index) {
            palette_.resize(index + 1, 0);
        }
        palette_[index] = packed;
    }

    /// The colour as it lies in memory (R, G, B, A); defined registers are never 0 (alpha 255).
    std::uint32_t paintColor(std::size_t number) const {
        std::uint32_t packed = 0;
        if (number < palette_.size() && palette_[number] != 0) {
            packed = palette_[number];
        } else if (number < defaultColors_.size() && defaultColors_[number] != nullptr) {
            const Color& c = *defaultColors_[number];
            packed = std::uint32_t(c.red >> 8) << 24 | std::uint32_t(c.green >> 8) << 16 |
                     std::uint32_t(c.blue >> 8) << 8 | 255U;
        }
        const std::array<std::uint8_t, 4> bytes = {
            static_cast<std::uint8_t>(packed >> 24), static_cast<std::uint8_t>(packed >> 16),
            static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed)};
        std::uint32_t inMemory = 0;
        std::memcpy(&inMemory, bytes.data(), 4);
        return inMemory;
    }

    const ColorTable& defaultColors_;
    std::vector<std::uint32_t> palette_;
    std::uint8_t* const pixels_;
    const std::int64_t width_;
    const std::int64_t height_;
    const std::size_t stride_;
    ColumnLanes paint_{};
    std::int64_t x_ = 0;
    std::int64_t y_ = 0;
    /// The current band, one column per image column, where it stays in the cache; copied out
    /// as rows when left. bandRows_ says how many of its six rows lie inside the image.
    std::vector<BandColumn> band_;
    std::size_t bandRows_ = 0;
    bool bandPainted_ = false;
};

} // namespace

std::uint32_t sixelHLSToRGB(std::int64_t hue, std::int64_t lightness, std::int64_t saturation) {
    const std::int64_t h = std::clamp<std::int64_t>(hue, 0, 360);
    const std::int64_t l = std::clamp<std::int64_t>(lightness, 0, 100);
    const std::int64_t s = std::clamp<std::int64_t>(saturation, 0, 100);
    if (s == 0) {
        const std::uint32_t grey = percentToByte(l);
        return grey << 16 | grey << 8 | grey;
    }
    const std::int64_t shifted = (h + 240) % 360;
    const double hp = static_cast<double>(shifted);
    const double c =
        (1.0 - std::abs(2.0 * static_cast<double>(l) / 100.0 - 1.0)) * static_cast<double>(s) / 2.0;
    const double hi = static_cast<double>(l) + c;
    const double lo = static_cast<double>(l) - c;
    const double d = hi - lo;
    double red = lo;
    double green = lo;
    double blue = lo;
    switch (shifted / 60) {
    case 0:
        red = hi;
        green = lo + hp / 60.0 * d;
        break;
    case 1:
        red = lo + (120.0 - hp) / 60.0 * d;
        green = hi;
        break;
    case 2:
        green = hi;
        blue = lo + (hp - 120.0) / 60.0 * d;
        break;
    case 3:
        green = lo + (240.0 - hp) / 60.0 * d;
        blue = hi;
        break;
    case 4:
        red = lo + (hp - 240.0) / 60.0 * d;
        blue = hi;
        break;
    default:
        red = hi;
        blue = lo + (360.0 - hp) / 60.0 * d;
        break;
    }
    return hlsComponent(red) << 16 | hlsComponent(green) << 8 | hlsComponent(blue);
}

SixelImage decodeSixel(ByteSpan data, const ColorTable& defaultColors) {
    SixelImage image;
    if (data.empty()) {
        return image;
    }
    const std::uint8_t* const end = data.data() + data.size();
    // Everything before the first colour introducer (raster attributes, stray sixels) is skipped.
    const auto* start =
        static_cast<const std::uint8_t*>(std::memchr(data.data(), poundChar, data.size()));
    if (start == nullptr) {
        return image;
    }
    MeasurePass measure;
    interpret(start, end, measure);
    image.width = measure.width();
    image.height = measure.height();
    // A few bytes of repeats reach any size: rows beyond the image budget are clipped like
    // those beyond the tallest side, before anything is allocated.
    if (image.width > 0) {
        image.height = static_cast<int>(
            std::min<std::int64_t>(image.height, kitty::maximumImageBytes / 4 / image.width));
    }
    image.pixels.assign(
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4, 0);
    if (!image.pixels.empty()) {
        PaintPass paint(image, defaultColors);
        interpret(start, end, paint);
    }
    return image;
}

} // namespace brisel
