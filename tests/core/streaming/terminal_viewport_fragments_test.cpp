/*
 * Checks how a large viewport datagram is cut into fragments and put together again. fragmentsOf
 * plays the sender: it optionally compresses an encoded payload, slices it and fills in the
 * headers. On the receiving side F::parseFragment validates a single datagram and yields an empty
 * result on refusal, and F::Assembly, started from the metadata of the first parsed fragment,
 * collects slices with insert. Its assemble then returns the decoded payload or throws
 * NerimProtocolError when slices are lacking or the digest or identity disagrees.
 */
#include <functional>

#include <gtest/gtest.h>

#include <core/streaming/terminal_viewport_fragments.h>
#include <protocol/message_codec.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/payload_compressor.h>
#include <support/case_names.h>

#include "streaming_fixtures.h"

namespace nerim {
namespace {

namespace F = NerimTerminalViewportFragments;
using testing::epochOf;

// Builds a complete diff datagram to serve as the payload. The padding goes into the title, which
// makes the encoded size adjustable and is easy to measure after reassembly.
v1::TerminalViewportDatagram payloadDatagram(std::uint64_t base, std::uint64_t target,
                                             std::size_t padding = 0) {
    v1::TerminalViewportDatagram datagram;
    datagram.set_terminal_id("term");
    datagram.set_attachment_id("att");
    auto* diff = datagram.mutable_diff();
    diff->set_epoch(epochOf('e'));
    diff->set_base_generation(base);
    diff->set_target_generation(target);
    diff->mutable_target_metadata()->set_title(std::string(padding, 'p'));
    return datagram;
}

// The fragments a sender makes of `payload` (already encoded), in index order.
std::vector<v1::TerminalViewportDatagram> fragmentsOf(const std::string& raw, std::uint32_t count,
                                                      bool compress, std::uint64_t base = 1,
                                                      std::uint64_t target = 2) {
    // What gets sliced is the encoded form; without compression it is the raw text itself.
    std::string encoded = raw;
    auto encoding = v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW;
    if (compress) {
        auto packed = NerimPayloadCompressor::compress(raw);
        EXPECT_TRUE(packed);
        encoded = *packed;
        encoding = v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_ZSTD;
    }
    // The header carries both lengths: total counts the bytes that travel, rawLength the bytes
    // after decompression. They are equal for RAW.
    const auto total = static_cast<std::uint32_t>(encoded.size());
    const auto rawLength = static_cast<std::uint32_t>(raw.size());
    std::vector<v1::TerminalViewportDatagram> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        v1::TerminalViewportDatagram outer;
        outer.set_terminal_id("term");
        outer.set_attachment_id("att");
        auto* f = outer.mutable_fragment();
        f->set_epoch(epochOf('e'));
        f->set_base_generation(base);
        f->set_target_generation(target);
        // The digest is taken over the raw bytes, not the compressed ones, so it vouches for the
        // final payload.
        f->set_sha256(sha256(raw));
        f->set_index(i);
        f->set_count(count);
        f->set_total_encoded(total);
        f->set_raw_length(rawLength);
        f->set_encoding(encoding);
        // Derived from the digest, encoding, both lengths and the count, so those values must be
        // settled first. The index is left out, which gives all slices of one transfer the same
        // id.
        f->set_transfer_id(F::transferIdentity(f->sha256(), encoding, total, rawLength, count));
        // Slice i covers the bytes from i * total / count up to (i + 1) * total / count, rounded
        // down. Neighbours share a bound, so there are no gaps or overlaps: 10 bytes in 3 slices
        // give 0 to 3, 3 to 6 and 6 to 10. The 64-bit product cannot overflow with 32-bit factors.
        const std::uint64_t lower = std::uint64_t{i} * total / count;
        const std::uint64_t upper = (std::uint64_t{i} + 1) * total / count;
        f->set_data(encoded.substr(lower, upper - lower));
        out.push_back(outer);
    }
    return out;
}

TEST(ViewportFragments, ReassembleOutOfOrderRawAndCompressed) {
    const auto payload = payloadDatagram(4, 9, 3000);
    const std::string raw = NerimMessageCodec::encode(payload);
    for (const bool compress : {false, true}) {
        // Seventy raw slices push the indices past 63, while the compressed run gets by with three
        // because the repeated padding shrinks well.
        auto fragments = fragmentsOf(raw, compress ? 3 : 70, compress, 4, 9);
        // The highest index now arrives first, so the assembly has to start from a fragment other
        // than index 0.
        std::reverse(fragments.begin(), fragments.end());
        std::optional<F::Assembly> assembly;
        for (const auto& datagram : fragments) {
            auto fragment = F::parseFragment(datagram);
            ASSERT_TRUE(fragment);
            if (!assembly) {
                assembly.emplace(fragment->metadata, ContinuousInstant{});
            }
            EXPECT_TRUE(assembly->insert(*fragment));
            // A repeat with the same bytes is accepted but not counted, which the received() check
            // after the loop confirms.
            EXPECT_TRUE(assembly->insert(*fragment)) << "an identical repeat";
        }
        EXPECT_TRUE(assembly->isComplete());
        EXPECT_EQ(assembly->received(), static_cast<std::int64_t>(fragments.size()));
        const auto result = assembly->assemble();
        EXPECT_EQ(result.diff().target_generation(), 9U);
        EXPECT_EQ(result.diff().target_metadata().title().size(), 3000U);
    }
}

TEST(ViewportFragments, RangesSplitTheEncodedBytes) {
    // The header holds no offsets. The parser works out each range from index, count and total,
    // and must arrive at the sender's rounding; the upper bound is exclusive.
    const std::string raw = "0123456789";
    const auto fragments = fragmentsOf(raw, 3, false);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& datagram : fragments) {
        auto fragment = F::parseFragment(datagram);
        ASSERT_TRUE(fragment);
        ranges.emplace_back(fragment->lower, fragment->upper);
    }
    EXPECT_EQ(ranges,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}, {3, 6}, {6, 10}}));
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// One change to a valid fragment that must make parsing fail.
struct ParseCase {
    const char* name;
    std::function<void(v1::TerminalViewportDatagram&)> change;
    bool keepsIdentity; // false: the change is made before the identity is recomputed
};

class ViewportFragmentParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ViewportFragmentParse, RefusesBrokenHeaders) {
    // The second of two slices: index 1 of 2, holding the five bytes from 5 to 10, for a step from
    // generation 1 to 2. The cases rely on these numbers.
    auto datagram = fragmentsOf("0123456789", 2, false)[1];
    GetParam().change(datagram);
    // Changing a field that feeds the transfer id would make the old id stale. Computing it anew
    // leaves the bad field itself as the reason for the refusal.
    if (!GetParam().keepsIdentity) {
        auto* f = datagram.mutable_fragment();
        f->set_transfer_id(F::transferIdentity(f->sha256(), f->encoding(), f->total_encoded(),
                                               f->raw_length(), f->count()));
    }
    EXPECT_FALSE(F::parseFragment(datagram));
}

// Several values sit right at a limit: index 2 equals the count, base generation 2 equals the
// target, and the data cases miss the five-byte slice by one byte. headerWordChanged deliberately
// keeps the id that was computed for two slices.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewportFragmentParse,
    ::testing::Values(
        ParseCase{"withDiff", [](auto& d) { d.mutable_diff(); }, true},
        ParseCase{"sparse", [](auto& d) { d.set_sparse_rows(true); }, true},
        ParseCase{"noTerminal", [](auto& d) { d.clear_terminal_id(); }, true},
        ParseCase{"shortEpoch",
                  [](auto& d) { d.mutable_fragment()->set_epoch(std::string(15, 'e')); }, true},
        ParseCase{"shortDigest",
                  [](auto& d) { d.mutable_fragment()->set_sha256(std::string(31, 's')); }, false},
        ParseCase{"baseZero", [](auto& d) { d.mutable_fragment()->set_base_generation(0); }, true},
        ParseCase{"baseIsTarget", [](auto& d) { d.mutable_fragment()->set_base_generation(2); },
                  true},
        ParseCase{"count129", [](auto& d) { d.mutable_fragment()->set_count(129); }, false},
        ParseCase{"count0", [](auto& d) { d.mutable_fragment()->set_count(0); }, false},
        ParseCase{"indexIsCount", [](auto& d) { d.mutable_fragment()->set_index(2); }, true},
        ParseCase{"rawLengthDiffers", [](auto& d) { d.mutable_fragment()->set_raw_length(11); },
                  false},
        ParseCase{"unknownEncoding",
                  [](auto& d) {
                      // The cast puts a number into the field that is neither of the two encodings
                      // used by fragmentsOf.
                      d.mutable_fragment()->set_encoding(
                          static_cast<v1::TerminalViewportFragmentEncoding>(2));
                  },
                  false},
        ParseCase{"headerWordChanged", [](auto& d) { d.mutable_fragment()->set_count(3); }, true},
        ParseCase{"dataTooLong",
                  [](auto& d) { d.mutable_fragment()->mutable_data()->push_back('x'); }, true},
        ParseCase{"dataTooShort", [](auto& d) { d.mutable_fragment()->mutable_data()->pop_back(); },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewportFragments, SizeBoundIsInclusive) {
    // RAW: raw + 2 * encoded = 3 * n; 65,534 is not a multiple of 3, so use zstd headers.
    auto datagram = fragmentsOf("0123456789", 1, false)[0];
    auto* f = datagram.mutable_fragment();
    // Rewrites the header for a single slice of the given sizes. The data must be as long as the
    // encoded total, since one slice covers everything, and the id is computed last from the new
    // values. The z bytes are not real zstd data, so a successful parse also shows that parsing
    // does not decompress.
    const auto retarget = [&](std::uint32_t raw, std::uint32_t encoded) {
        f->set_encoding(v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_ZSTD);
        f->set_raw_length(raw);
        f->set_total_encoded(encoded);
        f->set_data(std::string(encoded, 'z'));
        f->set_transfer_id(F::transferIdentity(f->sha256(), 1, encoded, raw, 1));
    };
    // 65,334 + 2 * 100 = 65,534, exactly the bound.
    retarget(65'534 - 2 * 100, 100);
    EXPECT_TRUE(F::parseFragment(datagram));
    // One raw byte more gives 65,535, which is refused.
    retarget(65'535 - 2 * 100, 100);
    EXPECT_FALSE(F::parseFragment(datagram));
}

TEST(ViewportFragments, BitsOfTheTwoWordsAndDifferingDuplicates) {
    const std::string raw(200, 'r');
    auto fragments = fragmentsOf(raw, 128, false);
    // Indices 63 and 64 lie on either side of a 64-bit word boundary. With 200 bytes in 128 slices
    // they cover 98 to 100 and 100 to 101, so both hold data.
    auto first = F::parseFragment(fragments[63]);
    ASSERT_TRUE(first);
    F::Assembly assembly(first->metadata, ContinuousInstant{});
    EXPECT_TRUE(assembly.insert(*first));
    auto upper = F::parseFragment(fragments[64]);
    ASSERT_TRUE(upper);
    EXPECT_TRUE(assembly.insert(*upper));
    EXPECT_EQ(assembly.received(), 2);
    // Same index and metadata but another byte: the insert is refused and the count stays at two.
    auto changed = *upper;
    changed.data[0] = 'x';
    EXPECT_FALSE(assembly.insert(changed));
    EXPECT_EQ(assembly.received(), 2);
    // Two of 128 slices are present, so assembling has to throw rather than return a partial
    // payload.
    try {
        (void)assembly.assemble();
        FAIL();
    } catch (const NerimProtocolError& error) {
        EXPECT_EQ(error.sentence(), "incomplete viewport transfer");
    }
}

// Runs fragments through parsing, inserting and assembling and reports the outcome as text:
// "parse" if a header is refused, the error's sentence if assembling throws, or an empty string on
// success. The list needs at least one fragment, because the assembly is created from the first.
std::string assembleError(std::vector<v1::TerminalViewportDatagram> fragments) {
    std::optional<F::Assembly> assembly;
    for (const auto& datagram : fragments) {
        auto fragment = F::parseFragment(datagram);
        if (!fragment) {
            return "parse";
        }
        if (!assembly) {
            assembly.emplace(fragment->metadata, ContinuousInstant{});
        }
        assembly->insert(*fragment);
    }
    try {
        (void)assembly->assemble();
    } catch (const NerimProtocolError& error) {
        return error.sentence();
    }
    return "";
}

TEST(ViewportFragments, AssembleChecksDigestAndIdentity) {
    // Right length, wrong content.
    const std::string raw = NerimMessageCodec::encode(payloadDatagram(1, 2));
    auto wrong = fragmentsOf(raw, 1, false);
    std::string other = raw;
    // Flipping one bit keeps the length, and the transfer id depends on the digest field rather
    // than the data. The fragment therefore parses, and the difference surfaces only when the
    // digest is checked.
    other.back() ^= 1;
    wrong[0].mutable_fragment()->set_data(other);
    EXPECT_EQ(assembleError(wrong), "viewport transfer digest mismatch");

    // The payload's generations differ from the header's.
    EXPECT_EQ(assembleError(
                  fragmentsOf(NerimMessageCodec::encode(payloadDatagram(1, 3)), 2, false, 1, 2)),
              "viewport transfer identity mismatch");

    // A payload that is itself a fragment.
    auto nested = fragmentsOf("abc", 1, false)[0];
    nested.mutable_diff()->set_epoch(epochOf('e'));
    // The digest was computed from these very bytes and matches, so the refusal comes from
    // comparing the decoded payload with the header.
    EXPECT_EQ(assembleError(fragmentsOf(NerimMessageCodec::encode(nested), 1, false)),
              "viewport transfer identity mismatch");
}

} // namespace
} // namespace nerim
