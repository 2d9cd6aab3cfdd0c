#pragma once
// The 4K kitty display run shared by the benchmarks: ImageMagick's plasma of 3840x2160 as an
// 8-bit PNG (about 13 MB) in 4096-byte a=T chunks followed by CSI c, and a child that writes
// them to its terminal and times itself from the first write to the DA reply.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <support/run_command.h>

namespace nerim::bench {

inline std::string kittyBase64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto at = [bytes](std::size_t k) { return std::uint32_t(std::uint8_t(bytes[k])); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63],
                alphabet[v & 63]};
    }
    if (i < bytes.size()) {
        std::uint32_t v = at(i) << 16;
        if (i + 1 < bytes.size()) {
            v |= at(i + 1) << 8;
        }
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63],
                i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

/// A PNG's base64 in 4096-byte a=T chunks (image 1, replies off), then CSI c.
inline std::string kittyPngEscapes(std::string_view png) {
    const std::string text = kittyBase64(png);
    std::string escapes;
    constexpr std::size_t chunk = 4096;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        const bool last = at + chunk >= text.size();
        escapes += "\x1b_G";
        escapes += at == 0 ? "a=T,i=1,p=1,q=2,f=100,m=1" : (last ? "m=0" : "m=1");
        escapes += ';';
        escapes.append(text, at, chunk);
        escapes += "\x1b\\";
    }
    escapes += "\x1b[c";
    return escapes;
}

/// Makes the 8-bit 4K photograph in `folder` and writes its escapes to `file`; false when
/// ImageMagick cannot make it.
inline bool writeKitty4KEscapes(const std::filesystem::path& folder,
                                const std::filesystem::path& file) {
    const std::filesystem::path png = folder / "photo.png";
    const auto made = nerim::test::runCommand({"convert", "-size", "3840x2160", "-seed", "7",
                                               "plasma:", "-depth", "8", "png:" + png.string()});
    if (made.exitCode != 0) {
        return false;
    }
    std::ifstream in(png, std::ios::binary);
    const std::string escapes =
        kittyPngEscapes(std::string(std::istreambuf_iterator<char>(in), {}));
    std::ofstream(file, std::ios::binary) << escapes;
    std::printf("png_MB=%.1f escapes_MB=%.1f\n",
                static_cast<double>(std::filesystem::file_size(png)) / 1e6,
                static_cast<double>(escapes.size()) / 1e6);
    return true;
}

/// The child, for python3: raw mode (the reply is read as it comes, not echoed), every byte of
/// the escapes file (argument 1) written, then read until the DA reply's final "c";
/// nanoseconds into the result file (argument 2).
inline constexpr const char* kittyTimingChild = R"(import os, sys, time, tty
data = open(sys.argv[1], 'rb').read()
tty.setraw(0)
start = time.monotonic_ns()
view = memoryview(data)
while view:
    view = view[os.write(1, view[:65536]):]
got = b''
while not got.endswith(b'c'):
    got += os.read(0, 64)
end = time.monotonic_ns()
with open(sys.argv[2], 'w') as out:
    out.write(str(end - start))
)";

/// The child's time in seconds, or -1 when it wrote none.
inline double childSeconds(const std::filesystem::path& result) {
    std::ifstream in(result);
    long long ns = -1;
    in >> ns;
    return ns < 0 ? -1 : static_cast<double>(ns) / 1e9;
}

} // namespace nerim::bench
