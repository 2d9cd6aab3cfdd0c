// The files pane's value rules: which measured sidebar widths are stored, the identity of the
// open-file watch, the transfer strip's counts and the keyed restart of a view's task.
#include <cmath>
#include <limits>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/case_names.h>
#include <support/temporary_folder.h>
#include <ui/files/views/nerim_file_watch_key.h>
#include <ui/files/views/nerim_files_pane_layout.h>
#include <ui/files/views/nerim_keyed_task.h>
#include <ui/files/views/remote_transfer_progress_text.h>

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): prints cases by name

// One row of the width rule. The name doubles as the test's name, so it has to be unique and free
// of spaces and punctuation.
struct WidthCase {
    const char* name;
    double stored;
    double measured;
    bool storedAfter;
};

class SidebarWidthRule : public ::testing::TestWithParam<WidthCase> {};

TEST_P(SidebarWidthRule, StoresOnlyInRangeMovesOfAPointOrMore) {
    const auto& c = GetParam();
    // The measured width goes first and the stored one second. Both are doubles, so swapping them
    // would still compile.
    const auto result = sidebarWidthToStore(c.measured, c.stored);
    EXPECT_EQ(result.has_value(), c.storedAfter);
    if (result) {
        EXPECT_EQ(*result, c.measured);
    }
}

// Both bounds belong to the range, and a move counts from one point: 250 to 250.6 is 0.6 and is
// dropped, while 250 to 249 is 1 and is stored. NaN compares false with either bound, so a rule
// written as "reject when below or above" would let it through.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidebarWidthRule,
    ::testing::Values(WidthCase{"LowerBoundKept", 260, 200, true},
                      WidthCase{"UpperBoundKept", 260, 480, true},
                      WidthCase{"JustBelowRange", 260, 199.9, false},
                      WidthCase{"JustAboveRange", 260, 480.1, false},
                      WidthCase{"SubPointMove", 250, 250.6, false},
                      WidthCase{"OnePointMove", 250, 251, true},
                      WidthCase{"OnePointBack", 250, 249, true},
                      WidthCase{"NotANumber", 250, std::numeric_limits<double>::quiet_NaN(), false},
                      // A width another program stored outside the bounds still moves.
                      WidthCase{"FromOutsideStored", 900, 479, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilesPaneLayout, DefaultsAndStoredValuesShareTheStandardKeys) {
    test::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    NerimFilesPaneLayout layout(defaults);
    EXPECT_TRUE(layout.sidebarVisible());
    EXPECT_EQ(layout.sidebarWidth(), 260);

    // No key is written yet, so the default 260 serves as the stored width: 260.4 is 0.4 away and
    // is refused.
    EXPECT_FALSE(layout.storeSidebarWidth(260.4));
    EXPECT_TRUE(layout.storeSidebarWidth(300));
    layout.setSidebarVisible(false);
    // Another pane reads what this one stored.
    NerimFilesPaneLayout other(defaults);
    EXPECT_EQ(other.sidebarWidth(), 300);
    EXPECT_FALSE(other.sidebarVisible());
    EXPECT_EQ(defaults.value("nerim.remote-files.sidebar-width.v2"), nlohmann::json(300.0));

    // Kept as stored even outside the column's bounds.
    defaults.setValue("nerim.remote-files.sidebar-width.v2", 900);
    // This object was built before the value changed, so the getter has to read the defaults at
    // the call, not keep a copy.
    EXPECT_EQ(other.sidebarWidth(), 900);
    defaults.setValue("nerim.remote-files.sidebar-width.v2", "wide");
    // A stored value of the wrong type falls back to the default instead of throwing.
    EXPECT_EQ(other.sidebarWidth(), 260);
}

// Fixes the second and fourth members so that the keys below differ just in connection, client or
// paths.
NerimHostWorkspace::FileLifecycle lifecycle(std::uint64_t connection,
                                            std::optional<std::uint64_t> client) {
    return {connection, 0, client, std::nullopt};
}

TEST(FileWatchKey, EqualOnlyForTheSamePathsInOrderOnTheSameClient) {
    const NerimFileWatchKey base{{"/a", "/b"}, lifecycle(1, 7)};
    struct Case {
        const char* name;
        NerimFileWatchKey key;
        bool equal;
    };
    // The last row joins to the same text as the base, "/a/b", so a key that compared or hashed
    // the concatenated paths would confuse the two.
    const Case cases[] = {
        {"Same", {{"/a", "/b"}, lifecycle(1, 7)}, true},
        {"Reordered", {{"/b", "/a"}, lifecycle(1, 7)}, false},
        {"DuplicateKept", {{"/a", "/b", "/b"}, lifecycle(1, 7)}, false},
        {"OtherClientObject", {{"/a", "/b"}, lifecycle(1, 8)}, false},
        {"NoClient", {{"/a", "/b"}, lifecycle(1, std::nullopt)}, false},
        {"OtherConnection", {{"/a", "/b"}, lifecycle(2, 7)}, false},
        {"SplitDifferently", {{"/a/", "b"}, lifecycle(1, 7)}, false},
    };
    const std::hash<NerimFileWatchKey> hash;
    for (const auto& c : cases) {
        EXPECT_EQ(c.key == base, c.equal) << c.name;
        if (c.equal) {
            EXPECT_EQ(hash(c.key), hash(base)) << c.name;
        } else {
            // Not required of a hash, but these are the changes the pane must tell apart.
            EXPECT_NE(hash(c.key), hash(base)) << c.name;
        }
    }
}

TEST(TransferProgressText, CountsInDecimalUnitsOrPreparing) {
    test::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    defaults.setValue("nerim.app-language.v1", "en");
    const NerimLocalization localization(defaults);
    // A total of 0 stands for a size not known yet, whatever the count of bytes done.
    EXPECT_EQ(remoteTransferProgressText(localization, 5, 0), localization.text("准备中"));
    // Units step by 1000: 1,200,000 gives 1.2 MB, where steps of 1024 would give 1.1.
    EXPECT_EQ(remoteTransferProgressText(localization, 1'200'000, 3'400'000), "1.2 MB / 3.4 MB");
    // More than the total: both counts as they are, the bar full.
    EXPECT_EQ(remoteTransferProgressText(localization, 2'000, 1'000), "2.0 kB / 1.0 kB");
    // 2,000 of 1,000 would be 2.0 and is capped at 1.0. A total of 0 gives 0.0, not a division by
    // zero.
    EXPECT_EQ(remoteTransferFraction(2'000, 1'000), 1.0);
    EXPECT_EQ(remoteTransferFraction(5, 0), 0.0);
    EXPECT_DOUBLE_EQ(remoteTransferFraction(1, 4), 0.25);
}

// A task that runs until it is cancelled.
Task<void> endless(asio::io_context& context, int& started) {
    // Counted in the call itself, because the context does not run until the end of the test and
    // the coroutine body would count too late.
    ++started;
    return Task<void>::spawn(context.get_executor(), [&context]() -> asio::awaitable<void> {
        asio::steady_timer timer(context, std::chrono::hours(1));
        co_await timer.async_wait(asio::use_awaitable);
    });
}

TEST(KeyedTask, RestartsOnANewKeyOnlyAndCancelsAtTheEnd) {
    asio::io_context context;
    int started = 0;
    Task<void> first;
    Task<void> second;
    {
        // The inner scope ends this object's life before the test does, so that the copied handle
        // can show what its destruction did to the running task.
        NerimKeyedTask<std::string> keyed;
        auto start = [&](const std::string&) { return endless(context, started); };
        keyed.update("/a", start);
        first = keyed.task();
        // The same key again must return without calling the start function, which leaves the
        // count at 1 and the first task running.
        keyed.update("/a", start);
        EXPECT_EQ(started, 1);
        EXPECT_FALSE(first.isCancelled());
        keyed.update("/b", start);
        EXPECT_EQ(started, 2);
        EXPECT_TRUE(first.isCancelled());
        second = keyed.task();
        EXPECT_FALSE(second.isCancelled());
    }
    EXPECT_TRUE(second.isCancelled());
    // Returns once the cancelled timers have completed. A task that had survived would hold the
    // run for its hour.
    context.run();
}

} // namespace
} // namespace nerim::testing
