// The process-wide atom table: shared codes for equal texts, reference counts, reuse.
// Each test releases what it interns, since the table lives for the whole test process.

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <terminal/model/tiny_atom.h>

namespace brisel {
namespace {

std::string link(int i) {
    return "https://example.org/page/" + std::to_string(i);
}

TEST(TinyAtomTable, TwoHundredThousandHyperlinksOverTimeAllGetValidCodes) {
    // Terminals come and go over a long session: each opens a batch of links, the oldest
    // batches are released. With codes that are never reused this failed after ~65,000.
    std::vector<std::vector<std::pair<std::uint16_t, std::string>>> open;
    const int total = 200'000;
    const int batch = 1'000;
    for (int start = 0; start < total; start += batch) {
        auto& current = open.emplace_back();
        for (int i = start; i < start + batch; ++i) {
            const auto atom = TinyAtom::intern(link(i));
            ASSERT_TRUE(atom) << "hyperlink " << i << " got no code";
            ASSERT_GE(atom->code, 1);
            ASSERT_LE(atom->code, TinyAtom::maximumCode);
            current.emplace_back(atom->code, link(i));
        }
        // Every live link still reads back its own text.
        for (const auto& b : open) {
            ASSERT_EQ(TinyAtom::lookup(b.front().first), b.front().second);
            ASSERT_EQ(TinyAtom::lookup(b.back().first), b.back().second);
        }
        if (open.size() > 20) {
            std::set<std::uint16_t> codes;
            for (const auto& [code, text] : open.front()) {
                codes.insert(code);
            }
            TinyAtom::release(codes);
            open.erase(open.begin());
        }
    }
    for (const auto& b : open) {
        for (const auto& [code, text] : b) {
            ASSERT_EQ(TinyAtom::lookup(code), text);
            TinyAtom::release(code);
        }
    }
}

TEST(TinyAtomTable, EqualTextsShareOneCodeUntilTheLastReleaseIsDone) {
    const auto a = TinyAtom::intern("https://example.org/shared");
    const auto b = TinyAtom::intern("https://example.org/shared");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->code, b->code);
    TinyAtom::release(a->code);
    EXPECT_EQ(TinyAtom::lookup(b->code), "https://example.org/shared");
    TinyAtom::release(b->code);
    EXPECT_EQ(TinyAtom::lookup(b->code), std::nullopt);
}

TEST(TinyAtomTable, ZeroUnknownAndFreeCodesAreIgnored) {
    EXPECT_EQ(TinyAtom::lookup(0), std::nullopt);
    const auto a = TinyAtom::intern("https://example.org/kept");
    ASSERT_TRUE(a);
    const std::size_t live = TinyAtom::liveCount();
    const std::set<std::uint16_t> junk{0, 65535};
    TinyAtom::release(junk);
    TinyAtom::release(0);
    EXPECT_EQ(TinyAtom::liveCount(), live);
    EXPECT_EQ(TinyAtom::lookup(a->code), "https://example.org/kept");
    TinyAtom::release(a->code);
    EXPECT_EQ(TinyAtom::liveCount(), live - 1);
    // Releasing a code that is already free changes nothing.
    TinyAtom::release(a->code);
    EXPECT_EQ(TinyAtom::liveCount(), live - 1);
    EXPECT_EQ(TinyAtom::lookup(a->code), std::nullopt);
}

TEST(TinyAtomTable, FailsOnlyWhileEveryCodeIsLiveAndRecoversAfterARelease) {
    std::vector<std::uint16_t> held;
    for (int i = 0;; ++i) {
        const auto atom = TinyAtom::intern("full/" + std::to_string(i));
        if (!atom) {
            break;
        }
        held.push_back(atom->code);
        ASSERT_LE(held.size(), std::size_t{TinyAtom::maximumCode});
    }
    EXPECT_EQ(TinyAtom::liveCount(), std::size_t{TinyAtom::maximumCode});
    // An already interned text still gets its code while the table is full.
    EXPECT_TRUE(TinyAtom::intern("full/0"));
    TinyAtom::release(held.front());

    const std::uint16_t freed = held.back();
    held.pop_back();
    TinyAtom::release(freed);
    const auto again = TinyAtom::intern("after-full");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, freed);
    EXPECT_EQ(TinyAtom::lookup(again->code), "after-full");
    TinyAtom::release(again->code);
    TinyAtom::release(std::span<const std::uint16_t>(held));
}

TEST(TinyAtomTable, ConcurrentTerminalsShareCodesSafely) {
    // Terminals on several threads intern overlapping links and release what they took.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 200; ++round) {
                std::vector<std::uint16_t> mine;
                for (int i = 0; i < 50; ++i) {
                    const std::string text = link((i + t * 25) % 100);
                    const auto atom = TinyAtom::intern(text);
                    if (!atom || TinyAtom::lookup(atom->code) != text) {
                        ++wrong;
                        continue;
                    }
                    mine.push_back(atom->code);
                }
                TinyAtom::release(std::span<const std::uint16_t>(mine));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < 100; ++i) {
        const auto atom = TinyAtom::intern(link(i));
        ASSERT_TRUE(atom);
        // Only this reference is left: one release frees the code.
        TinyAtom::release(atom->code);
        EXPECT_EQ(TinyAtom::lookup(atom->code), std::nullopt) << i;
    }
}

} // namespace
} // namespace brisel
