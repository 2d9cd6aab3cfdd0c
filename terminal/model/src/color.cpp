/*
 * Builds colours with 16 bits per channel from 8-bit, 16-bit, CIE Lab or text input, and extends a
 * base palette by 240 entries. Each factory ends in from8Bit or from16Bit, which do the
 * allocating. Both palette builders copy the base and append a 216-colour cube and 24 greys, one
 * from fixed levels, the other by mixing in Lab through toLab, lerp and fromLab. Text goes to
 * parse, which tolerates bad digits, or to parseText, which checks them first and then calls
 * parse. No state is shared between calls.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <base/hex.h>

#include <terminal/model/color.h>

namespace brisel {
namespace {

// Multiplying by 257 repeats the byte in both halves, so 0x8a becomes 0x8a8a and 255 reaches
// exactly 65535. The clamp keeps larger input from overflowing 16 bits.
std::uint16_t scale8(std::uint16_t v) {
    return static_cast<std::uint16_t>(std::min<int>(v, 255) * 257);
}

// The digit count picks the widening to 16 bits. Three digits move up by four bits and refill the
// low four from the top ones, so 0xabc becomes 0xabca and 0xfff becomes 0xffff.
std::uint16_t scaleComponent(std::uint32_t v, int digits) {
    switch (digits) {
    case 1:
        return static_cast<std::uint16_t>(v * 0x1010);
    case 2:
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 255) * 257);
    case 3:
        return static_cast<std::uint16_t>(((v << 4) | (v >> 4)) & 0xFFFF);
    default:
        return static_cast<std::uint16_t>(v);
    }
}

Color::LabColor lerp(const Color::LabColor& a, const Color::LabColor& b, double t) {
    return {a.l + (b.l - a.l) * t, a.a + (b.a - a.a) * t, a.b + (b.b - a.b) * t};
}

std::shared_ptr<Color> labToColor(const Color::LabColor& c) {
    return Color::fromLab(c.l, c.a, c.b);
}

} // namespace

std::shared_ptr<Color> Color::from8Bit(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    return std::make_shared<Color>(scale8(r), scale8(g), scale8(b));
}

std::shared_ptr<Color> Color::from16Bit(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    return std::make_shared<Color>(r, g, b);
}

// Each channel has 16 bits to itself, so with a 64-bit size_t two different colours never share a
// hash.
std::size_t Color::hash() const {
    return (std::size_t{red} << 32) ^ (std::size_t{green} << 16) ^ std::size_t{blue};
}

// Four digits per channel let parse read the text back to the same values. The 18 characters and
// the terminator fit the buffer.
std::string Color::formatted() const {
    char text[32];
    std::snprintf(text, sizeof text, "rgb:%04x/%04x/%04x", red, green, blue);
    return text;
}

std::shared_ptr<Color> Color::defaultForeground() {
    return from16Bit(0x8a3d, 0x8a3d, 0x8a3d);
}

std::shared_ptr<Color> Color::defaultBackground() {
    return from16Bit(0, 0, 0);
}

ColorTable Color::defaultPalette() {
    static constexpr std::uint32_t rgb[16] = {
        0x000000, 0xc23621, 0x25bc24, 0xadad27, 0x492ee1, 0xd338d3, 0x33bbc8, 0xcbcccd,
        0x818383, 0xfc391f, 0x31e722, 0xeaec23, 0x5833ff, 0xf935f8, 0x14f0f0, 0xe9ebeb,
    };
    ColorTable table;
    table.reserve(16);
    for (std::uint32_t v : rgb) {
        table.push_back(from8Bit((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff));
    }
    return table;
}

// The new entries are simply appended, so the base needs 16 entries for the cube to start at index
// 16 and the greys at 232.
ColorTable Color::makeXtermPalette(const ColorTable& base) {
    static constexpr std::uint16_t levels[6] = {0, 95, 135, 175, 215, 255};
    ColorTable table = base;
    table.reserve(base.size() + 240);
    for (int i = 0; i < 216; ++i) {
        // Red changes slowest and blue fastest: i = 123 picks levels 3, 2 and 3, which gives 175,
        // 135, 175.
        table.push_back(from8Bit(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]));
    }
    for (int k = 0; k < 24; ++k) {
        // The greys run from 8 to 238 and leave out pure black and white, which the cube already
        // holds.
        const auto v = static_cast<std::uint16_t>((8 + 10 * k) * 257);
        table.push_back(from16Bit(v, v, v));
    }
    return table;
}

Color::LabColor Color::toLab(const Color& color) {
    auto linear = [](std::uint16_t c16) {
        // Rounding to 8 bits first puts the input at the same precision that fromLab returns.
        const double c8 = std::min(std::round(c16 / 65535.0 * 255.0), 255.0);
        const double c = c8 / 255.0;
        return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
    };
    const double r = linear(color.red);
    const double g = linear(color.green);
    const double b = linear(color.blue);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
    const double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

std::shared_ptr<Color> Color::fromLab(double l, double a, double b) {
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    // Undoes the two branches of f in toLab; the threshold is tested on the cube because that is
    // the value f was given.
    auto inverse = [](double t) {
        const double t3 = t * t * t;
        return t3 > 0.008856 ? t3 : (t - 16.0 / 116.0) / 7.787;
    };
    const double x = inverse(fx) * 0.95047;
    const double y = inverse(fy);
    const double z = inverse(fz) * 1.08883;
    const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double g = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
    const double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    // Lab mixes can fall outside sRGB: negative channels become 0 and those from 1 up become 255.
    // The power is taken only of values above the threshold, so never of a negative one.
    auto to8 = [](double c) -> std::uint16_t {
        c = c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
        if (c < 1.0) {
            return static_cast<std::uint16_t>(std::lround(std::max(c, 0.0) * 255.0));
        }
        return 255; // also for NaN, which fails `c < 1`
    };
    return from8Bit(to8(r), to8(g), to8(bl));
}

ColorTable Color::makeLabPalette(const ColorTable& base, const std::shared_ptr<Color>& background,
                                 const std::shared_ptr<Color>& foreground, Harmonious harmonious) {
    // The cube needs eight corner colours, so a shorter base gets the fixed-level cube instead.
    if (base.size() < 8) {
        return makeXtermPalette(base);
    }
    LabColor c[8];
    for (int i = 0; i < 8; ++i) {
        c[i] = toLab(*base[static_cast<std::size_t>(i)]);
    }
    // A null background or foreground leaves the base's own entry 0 or 7 as that corner.
    if (background) {
        c[0] = toLab(*background);
    }
    if (foreground) {
        c[7] = toLab(*foreground);
    }
    // With a light background the ramps would run from light to dark; the swap makes them start at
    // the darker end unless harmonious order was requested.
    if (harmonious == Harmonious::no && c[0].l > c[7].l) {
        std::swap(c[0], c[7]);
    }
    ColorTable table = base;
    table.reserve(base.size() + 240);
    // Mixes the eight corners along three axes. In the corner index, red counts 1, green 2 and
    // blue 4, so r = 5, g = 5, b = 0 lands on c[3].
    for (int r = 0; r < 6; ++r) {
        const double u = r / 5.0;
        const LabColor p0 = lerp(c[0], c[1], u);
        const LabColor p1 = lerp(c[2], c[3], u);
        const LabColor p2 = lerp(c[4], c[5], u);
        const LabColor p3 = lerp(c[6], c[7], u);
        for (int g = 0; g < 6; ++g) {
            const double v = g / 5.0;
            const LabColor q0 = lerp(p0, p1, v);
            const LabColor q1 = lerp(p2, p3, v);
            for (int b = 0; b < 6; ++b) {
                table.push_back(labToColor(lerp(q0, q1, b / 5.0)));
            }
        }
    }
    // Dividing by 25 gives steps from 0.04 to 0.96; both ends are left out because the cube's
    // first and last entries hold them.
    for (int i = 1; i <= 24; ++i) {
        table.push_back(labToColor(lerp(c[0], c[7], i / 25.0)));
    }
    return table;
}

std::shared_ptr<Color> Color::parse(std::string_view bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    if (bytes[0] == '#') {
        const std::string_view digits = bytes.substr(1);
        const std::size_t n = digits.size();
        if (n != 3 && n != 6 && n != 9 && n != 12) {
            return nullptr;
        }
        const std::size_t width = n / 3;
        std::uint32_t values[3] = {};
        for (std::size_t component = 0; component < 3; ++component) {
            std::uint32_t v = 0;
            for (std::size_t i = 0; i < width; ++i) {
                // A byte that is not a hex digit ends only its own component, which keeps the
                // digits before it but is still scaled by the full width: "1x" counts as 0x01.
                const int h = nerim::hexDigitValue(digits[component * width + i]);
                if (h < 0) {
                    break;
                }
                v = v * 16 + static_cast<std::uint32_t>(h);
            }
            values[component] = v;
        }
        const int w = static_cast<int>(width);
        return from16Bit(scaleComponent(values[0], w), scaleComponent(values[1], w),
                         scaleComponent(values[2], w));
    }
    if (bytes.substr(0, 4) != "rgb:") {
        return nullptr;
    }
    std::size_t pos = 4;
    std::uint32_t values[3] = {};
    int digitsRead[3] = {};
    for (int component = 0; component < 3; ++component) {
        std::uint32_t v = 0;
        int count = 0;
        while (pos < bytes.size()) {
            const int h = nerim::hexDigitValue(bytes[pos]);
            if (h < 0) {
                ++pos; // the byte that ends the component is consumed
                break;
            }
            v = v * 16 + static_cast<std::uint32_t>(h);
            ++pos;
            if (++count == 4) {
                break;
            }
        }
        // After four digits the loop stops in front of the separator, so it is skipped here.
        if (pos < bytes.size() && bytes[pos] == '/') {
            ++pos;
        }
        values[component] = v;
        digitsRead[component] = count;
    }
    // The longest component sets the scale for all three. If none had a digit, there is no colour.
    const int digits = std::max({digitsRead[0], digitsRead[1], digitsRead[2]});
    if (digits == 0) {
        return nullptr;
    }
    return from16Bit(scaleComponent(values[0], digits), scaleComponent(values[1], digits),
                     scaleComponent(values[2], digits));
}

// The strict entry point: it rejects any text with a wrong digit or component count before parse
// can read it leniently.
std::shared_ptr<Color> Color::parseText(std::string_view text) {
    auto allHex = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return nerim::hexDigitValue(c) >= 0; });
    };
    if (!text.empty() && text[0] == '#') {
        const std::string_view rest = text.substr(1);
        const std::size_t n = rest.size();
        if ((n != 3 && n != 6 && n != 9 && n != 12) || !allHex(rest)) {
            return nullptr;
        }
        return parse(text);
    }
    if (text.substr(0, 4) == "rgb:") {
        std::string_view rest = text.substr(4);
        int parts = 0;
        while (true) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            // An empty part passes this test, but parse still returns null when all three are
            // empty.
            if (part.size() > 4 || !allHex(part)) {
                return nullptr;
            }
            ++parts;
            if (slash == std::string_view::npos) {
                break;
            }
            rest = rest.substr(slash + 1);
        }
        if (parts != 3) {
            return nullptr;
        }
        return parse(text);
    }
    return nullptr;
}

} // namespace brisel
