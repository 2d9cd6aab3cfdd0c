// Transmissions in the payload itself, through the emulator: replies and what is stored.
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <support/case_names.h>
#include <terminal/images/kitty_graphics_payload.h>
#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_zlib.h>

#include "kitty_harness.h"

namespace brisel::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls)

// Sends image transmissions to a KittyHarness as commands, then checks the reply text and the
// image store behind it. The DirectMedium table covers single commands; the tests after it cover
// chunked transfers, size limits and queries. pixels16 and pixels12 are the same 2x2 picture size
// as RGBA (2 * 2 * 4) and RGB (2 * 2 * 3), and the helpers below turn them into expected or
// damaged input. Harnesses are not shared between tests, so stored images, pending transfers and
// replies start afresh.
const Bytes pixels16 = ramp(16);
const Bytes pixels12 = ramp(12);

// Adds an opaque alpha byte after each RGB triple, so 12 bytes become 16. The length must be a
// multiple of 3, because a step reads three bytes at once.
Bytes rgbaFromRgb(const Bytes& rgb) {
    Bytes out;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 0xFF});
    }
    return out;
}

// Takes its own copy, so the caller's bytes stay whole; count must not exceed the size. A zlib
// stream ends in a four-byte checksum, so dropping 3 bytes leaves the stream unfinished.
Bytes withoutLast(Bytes bytes, std::size_t count) {
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(count), bytes.end());
    return bytes;
}

// Puts CR, LF and a space after every third character. Base64 groups have four characters, so the
// breaks fall inside groups as well as between them: 24 characters gain 8 breaks and grow to 48.
std::string withLineBreaks(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (i % 3 == 2) {
            out += "\r\n ";
        }
    }
    return out;
}

struct DirectCase {
    const char* name;
    std::string keys;
    std::string payload;
    std::string reply;
    // Without a value the case expects nothing stored, whether the command was refused or merely
    // had no id.
    std::optional<Bytes> stored; // the rgba bytes stored under i=1
};

class DirectMedium : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectMedium, RepliesAndStores) {
    const DirectCase& c = GetParam();
    KittyHarness h;
    h.command(c.keys, c.payload);
    EXPECT_EQ(h.takeReplies(), c.reply);
    const auto& images = h.state().imagesById();
    // The whole store must be empty here, not just id 1; the checks further down need an image and
    // would have nothing to read.
    if (!c.stored) {
        EXPECT_TRUE(images.empty());
        return;
    }
    ASSERT_TRUE(images.contains(1));
    const auto& payload = *images.at(1).payload;
    // Holds for f=24 too, since RGB input is stored with its alpha added.
    EXPECT_EQ(payload.kind(), KittyGraphicsPayload::Kind::rgba);
    EXPECT_EQ(payload.bytes(), *c.stored);
    // The size is fixed for the table: a row that stores an image has to send a 2x2 one.
    EXPECT_EQ(payload.width(), 2);
    EXPECT_EQ(payload.height(), 2);
    EXPECT_EQ(h.state().totalImageBytes(), payload.byteSize());
}

// Near misses isolate one rule each. For RGB, 15 bytes are whole triples but still not the 12 that
// 2x2 needs. WidthPastTheLimit sends 40004 bytes, exactly 10001 * 1 * 4, so the width and not the
// length is at fault. EachChunkPaddedAlone encodes 5 and 11 bytes separately, giving 8 and 16
// characters with padding in the middle of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectMedium,
    ::testing::Values(
        DirectCase{"Rgba16Bytes", "i=1,s=2,v=2", base64(pixels16), "Gi=1;OK", pixels16},
        DirectCase{"Rgba15Bytes", "i=1,s=2,v=2", base64(ramp(15)), "Gi=1;EINVAL: bad payload",
                   std::nullopt},
        DirectCase{"Rgba17Bytes", "i=1,s=2,v=2", base64(ramp(17)), "Gi=1;EINVAL: bad payload",
                   std::nullopt},
        DirectCase{"Rgb12BytesGainOpaqueAlpha", "i=1,f=24,s=2,v=2", base64(pixels12), "Gi=1;OK",
                   rgbaFromRgb(pixels12)},
        DirectCase{"Rgb15Bytes", "i=1,f=24,s=2,v=2", base64(ramp(15)), "Gi=1;EINVAL: bad payload",
                   std::nullopt},
        DirectCase{"Rgb16Bytes", "i=1,f=24,s=2,v=2", base64(pixels16), "Gi=1;EINVAL: bad payload",
                   std::nullopt},
        DirectCase{"Rgb17Bytes", "i=1,f=24,s=2,v=2", base64(ramp(17)), "Gi=1;EINVAL: bad payload",
                   std::nullopt},
        DirectCase{"LineBreaksAndSpacesAreSkipped", "i=1,s=2,v=2", withLineBreaks(base64(pixels16)),
                   "Gi=1;OK", pixels16},
        DirectCase{"EachChunkPaddedAlone", "i=1,s=2,v=2",
                   base64(Bytes(pixels16.begin(), pixels16.begin() + 5)) +
                       base64(Bytes(pixels16.begin() + 5, pixels16.end())),
                   "Gi=1;OK", pixels16},
        DirectCase{"WidthPastTheLimit", "i=1,s=10001,v=1", base64(ramp(40004)),
                   "Gi=1;EINVAL: bad payload", std::nullopt},
        DirectCase{"HeightZero", "i=1,s=2,v=0", base64(pixels16), "Gi=1;EINVAL: bad payload",
                   std::nullopt},
        DirectCase{"ZlibValid", "i=1,s=2,v=2,o=z", base64(zlibCompress(pixels16)), "Gi=1;OK",
                   pixels16},
        DirectCase{"ZlibTruncated", "i=1,s=2,v=2,o=z",
                   base64(withoutLast(zlibCompress(pixels16), 3)), "Gi=1;EINVAL: bad payload",
                   std::nullopt},
        DirectCase{"NotZlib", "i=1,s=2,v=2,o=z", base64(pixels16), "Gi=1;EINVAL: bad payload",
                   std::nullopt},
        DirectCase{"UnknownCompression", "i=1,s=2,v=2,o=x", base64(pixels16),
                   "Gi=1;EINVAL: bad payload", std::nullopt},
        DirectCase{"UnknownMedium", "i=1,s=2,v=2,t=x", base64(pixels16),
                   "Gi=1;ENOTSUP: unsupported transmission", std::nullopt},
        DirectCase{"EmptyPayload", "i=1,s=2,v=2", "", "Gi=1;EINVAL: bad payload", std::nullopt},
        DirectCase{"DecodesToNothing", "i=1,s=2,v=2", "\r\n", "Gi=1;EINVAL: bad payload",
                   std::nullopt},
        DirectCase{"DanglingCharacter", "i=1,s=2,v=2", base64(pixels16) + "A",
                   "Gi=1;EINVAL: bad payload", std::nullopt},
        DirectCase{"PngFormatRefusesPixels", "i=1,f=100", base64(pixels16),
                   "Gi=1;EINVAL: bad payload", std::nullopt},
        DirectCase{"UnknownFormat", "i=1,f=8,s=2,v=2", base64(pixels16), "Gi=1;EINVAL: bad payload",
                   std::nullopt},
        DirectCase{"BothIdAndNumber", "i=1,I=2,s=2,v=2", base64(pixels16),
                   "Gi=1;EINVAL: i and I are mutually exclusive", std::nullopt},
        DirectCase{"NoIdStoresNothingAndIsSilent", "s=2,v=2", base64(pixels16), "", std::nullopt},
        DirectCase{"UnknownAction", "a=f,i=1", "", "Gi=1;EINVAL: unsupported action",
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirectMediumChunks, AssembleAcrossCommandsAndOnlyTheFirstKeysCount) {
    KittyHarness h;
    const std::string text = base64(pixels16); // 24 characters, split off the group grid
    h.command("i=1,s=2,v=2,m=1", text.substr(0, 5));
    // The pieces are 5, 10 and 9 characters, so neither cut falls on a multiple of four and
    // characters must carry over between commands. If i=9 or q=2 counted here, the final reply
    // would name another id or be suppressed.
    h.command("m=1,i=9,q=2", text.substr(5, 10));
    EXPECT_EQ(h.takeReplies(), "");
    EXPECT_TRUE(h.state().pending().has_value());
    h.command("m=0,i=7", text.substr(15));
    EXPECT_EQ(h.takeReplies(), "Gi=1;OK");
    EXPECT_FALSE(h.state().pending().has_value());
    ASSERT_TRUE(h.state().imagesById().contains(1));
    EXPECT_EQ(h.state().imagesById().at(1).payload->bytes(), pixels16);
}

TEST(DirectMediumChunks, ADeleteCancelsTheTransfer) {
    KittyHarness h;
    h.command("i=1,s=2,v=2,m=1", base64(pixels16).substr(0, 8));
    h.command("a=d");
    EXPECT_FALSE(h.state().pending().has_value());
    // Had the first transfer survived the delete, this payload would be taken as its next chunk
    // and i=2 ignored; the single reply for id 2 shows a fresh start.
    h.command("i=2,s=2,v=2", base64(pixels16));
    EXPECT_EQ(h.takeReplies(), "Gi=2;OK");
}

// Random pictures cut into random chunks, once as one text cut anywhere and once with each
// chunk encoded (and padded) alone: the stored pixels are the picture, raw and compressed.
TEST(DirectMediumChunks, RandomCutsGiveThePicture) {
    // The fixed seed gives the same pictures and cuts on each run, so a failing round can be
    // repeated.
    std::mt19937 random(55);
    for (int round = 0; round < 40; ++round) {
        const int width = 1 + static_cast<int>(random() % 40);
        const int height = 1 + static_cast<int>(random() % 30);
        Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        for (auto& byte : pixels) {
            byte = static_cast<std::uint8_t>(random());
        }
        const bool compressed = round % 2 == 1;
        const Bytes sent = compressed ? zlibCompress(pixels) : pixels;
        const std::string keys = "i=1,s=" + std::to_string(width) + ",v=" + std::to_string(height) +
                                 (compressed ? ",o=z" : "");
        for (const bool eachAlone : {false, true}) {
            KittyHarness h;
            const std::string whole = base64(sent);
            // Counts bytes of sent when chunks are encoded alone, but characters of whole
            // otherwise; the end test in each branch uses the matching size.
            std::size_t at = 0;
            bool first = true;
            while (true) {
                // From 1 to 97, never 0, so each pass moves forward and the loop ends.
                const std::size_t length = 1 + random() % 97;
                std::string piece;
                bool last = false;
                if (eachAlone) {
                    const std::size_t take = std::min(length, sent.size() - at);
                    piece = base64(Bytes(sent.begin() + static_cast<std::ptrdiff_t>(at),
                                         sent.begin() + static_cast<std::ptrdiff_t>(at + take)));
                    at += take;
                    // Set as soon as the end is reached, so the chunk holding the final bytes
                    // carries m=0 and no empty one follows.
                    last = at == sent.size();
                } else {
                    piece = whole.substr(at, length);
                    at += piece.size();
                    last = at == whole.size();
                }
                // The size, id and compression keys go with the first chunk alone. A picture cut
                // in three is sent as "i=1,s=3,v=2,m=1", then "m=1", then "m=0"; one that fits a
                // single chunk has the keys and m=0 together.
                h.command((first ? keys + "," : std::string()) + (last ? "m=0" : "m=1"), piece);
                first = false;
                if (last) {
                    break;
                }
            }
            // Stops the test on failure, because at(1) below throws when no image was stored.
            ASSERT_EQ(h.takeReplies(), "Gi=1;OK") << round << " " << eachAlone;
            ASSERT_EQ(h.state().imagesById().at(1).payload->bytes(), pixels) << round;
        }
    }
}

TEST(DirectMediumLimits, TheLargestImageDecodes) {
    // 10000 x 6710 RGBA is the most that fits the 256 MiB image budget; sent compressed so
    // that the test stays quick.
    TerminalOptions options;
    options.kittyImageCacheLimitBytes = TerminalInlineImages::largestCacheLimit;
    KittyHarness h({}, options);
    // 10000 * 6710 * 4 bytes. The budget is 268,435,456, which leaves 35,456, less than another
    // row of 40,000.
    const Bytes pixels(268'400'000, 0x5A);
    h.command("i=1,s=10000,v=6710,o=z", base64(zlibCompress(pixels, 1)));
    EXPECT_EQ(h.takeReplies(), "Gi=1;OK");
    EXPECT_EQ(h.state().totalImageBytes(), 268'400'000);
}

// 388 KB of zlib data inflating to 10000 x 10000 RGBA is refused by its declared size,
// before a byte is inflated.
TEST(DirectMediumLimits, ADeclaredSizeBeyondTheImageBudgetIsRefusedFirst) {
    EXPECT_FALSE(kittyExpectedPixelBytes(
        KittyGraphicsControl{.format = 32, .width = 10'000, .height = 10'000}));
    // As RGB this is 201,330,000 bytes and would fit, but the budget applies to the stored RGBA
    // form: 10000 * 6711 * 4 is 268,440,000, which is 4,544 too many.
    EXPECT_FALSE(kittyExpectedPixelBytes(
        KittyGraphicsControl{.format = 24, .width = 10'000, .height = 6'711}));
    EXPECT_TRUE(kittyExpectedPixelBytes(
        KittyGraphicsControl{.format = 32, .width = 10'000, .height = 6'710}));
    KittyHarness h;
    // The payload is made before the measure starts: compressing takes memory of its own.
    const auto payload = base64(zlibCompress(Bytes(400'000'000, 0x5A), 1));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    h.command("i=1,s=10000,v=10000,o=z", payload);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(h.takeReplies(), "Gi=1;EINVAL: bad payload");
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024);
}

TEST(DirectMediumLimits, AZlibBombStopsAtTheBound) {
    // 1 GiB of zeros inflates only up to the bound, then fails.
    Bytes compressed;
    {
        // Zeroed because deflateInit reads the allocator fields, where null selects zlib's own
        // allocator.
        z_stream z{};
        ASSERT_EQ(deflateInit(&z, 1), Z_OK);
        // One 1 MiB block is fed 1024 times, so the full 1 GiB never has to be in memory.
        const Bytes zeros(1 << 20, 0);
        Bytes chunk(1 << 16);
        for (int i = 0; i < 1024; ++i) {
            z.next_in = const_cast<Bytef*>(zeros.data());
            z.avail_in = static_cast<uInt>(zeros.size());
            // Finishing before the last block would end the stream early; without it the stream
            // would have no proper end.
            const int flush = i == 1023 ? Z_FINISH : Z_NO_FLUSH;
            // A completely filled chunk may mean more output is waiting, so deflate is called
            // again until it leaves room; then this block's input is used up and the next can be
            // set.
            do {
                z.next_out = chunk.data();
                z.avail_out = static_cast<uInt>(chunk.size());
                deflate(&z, flush);
                // Appends just the part deflate wrote, the chunk size less avail_out.
                compressed.insert(compressed.end(), chunk.data(),
                                  chunk.data() + (chunk.size() - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    }
    EXPECT_EQ(inflateZlib(compressed, kitty::maximumPayloadBytes), std::nullopt);
    KittyHarness h;
    // These keys declare 400,000,000 bytes, over the image budget, so the command is refused by
    // size; the direct call above is the one that exercises the inflate bound.
    h.command("i=1,s=10000,v=10000,o=z", base64(compressed));
    EXPECT_EQ(h.takeReplies(), "Gi=1;EINVAL: bad payload");
}

TEST(DirectMediumLimits, InflateKeepsTheBoundExactly) {
    const Bytes data(1000, 7);
    const Bytes compressed = zlibCompress(data);
    // The bound is inclusive: 1000 bytes pass at 1000. One less gives nullopt, not the first 999
    // bytes.
    EXPECT_EQ(inflateZlib(compressed, 1000), data);
    EXPECT_EQ(inflateZlib(compressed, 999), std::nullopt);
}

TEST(Query, DecodesWithoutStoring) {
    KittyHarness h(KittyMediaPolicy::local());
    h.command("a=q,i=31,s=1,v=1,t=d", "AAAA");
    EXPECT_EQ(h.takeReplies(), "Gi=31;EINVAL: bad payload") << "3 bytes are not 1x1 RGBA";
    // AAAA decodes to 3 bytes, exactly 1 * 1 * 3 for RGB. The earlier query had no f key and so
    // needed the 4 bytes of the default format 32.
    h.command("a=q,i=31,s=1,v=1,f=24", "AAAA");
    EXPECT_EQ(h.takeReplies(), "Gi=31;OK");
    EXPECT_TRUE(h.state().imagesById().empty());
}

} // namespace
} // namespace brisel::testing
