// The sidebar's selection value and the per-host remembered tab.
#include <functional>
#include <unordered_set>

#include <gtest/gtest.h>

#include <ui/sidebar/nerim_sidebar_view.h>

namespace nerim {
namespace {

using Tab = NerimHostWorkspaceTabID;

// Each case compares two selections. The nil host cases make sure that the kind takes part in the
// comparison and not just the id.
TEST(SidebarSelectionTest, EqualityAndHashFollowTheCaseAndTheHostID) {
    auto a = UUID::random();
    auto b = UUID::random();
    struct Case {
        const char* name;
        NerimSidebarSelection left;
        NerimSidebarSelection right;
        bool equal;
    };
    const Case cases[] = {
        {"same host", NerimSidebarSelection::host(a), NerimSidebarSelection::host(a), true},
        {"other host", NerimSidebarSelection::host(a), NerimSidebarSelection::host(b), false},
        {"local shells", NerimSidebarSelection::localShell(), NerimSidebarSelection::localShell(),
         true},
        {"serial and local", NerimSidebarSelection::serial(), NerimSidebarSelection::localShell(),
         false},
        // A host whose id is nil is still a host, never a utility.
        {"nil host and local", NerimSidebarSelection::host(UUID()),
         NerimSidebarSelection::localShell(), false},
        {"nil host and serial", NerimSidebarSelection::host(UUID()),
         NerimSidebarSelection::serial(), false},
    };
    std::hash<NerimSidebarSelection> hash;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left == c.right, c.equal);
        // Hashes are compared only for equal values: unequal ones are allowed to collide, so
        // demanding different hashes would be wrong.
        if (c.equal) {
            EXPECT_EQ(hash(c.left), hash(c.right));
        }
    }
    std::unordered_set<NerimSidebarSelection> set{
        NerimSidebarSelection::host(a),      NerimSidebarSelection::host(b),
        NerimSidebarSelection::host(UUID()), NerimSidebarSelection::localShell(),
        NerimSidebarSelection::serial(),     NerimSidebarSelection::host(a)};
    // Six values go in and `host(a)` is there twice, so five remain. The nil host, the local shell
    // and the serial entry each keep a place of their own.
    EXPECT_EQ(set.size(), 5U);
    EXPECT_EQ(NerimSidebarSelection::host(a).hostID(), a);
    // A selection that is not a host answers with the nil id, the same id a nil host has, so the
    // id alone can't tell the two apart.
    EXPECT_EQ(NerimSidebarSelection::serial().hostID(), UUID());
}

TEST(HostNavigationStateTest, ReadsFallBackToHomeAndWritesKeepOtherHosts) {
    NerimHostNavigationState state;
    auto a = UUID::random();
    auto b = UUID::random();
    // Reading an unknown host must not store anything; the check that follows would find the entry
    // if it did.
    EXPECT_EQ(state.tab(a), Tab::home());
    EXPECT_TRUE(state.selections().empty());

    state.setTab(a, Tab::terminal("t-1"));
    state.setTab(b, Tab::project(UUID::random()));
    // The second write for `a` comes after the one for `b`, to show that it replaces the old tab
    // of `a` and leaves `b` alone.
    state.setTab(a, Tab::terminal("t-2"));
    EXPECT_EQ(state.tab(a), Tab::terminal("t-2"));
    EXPECT_EQ(state.tab(b).kind(), Tab::Kind::project);
    // Writing home is an entry like any other: the host went back to its overview.
    state.setTab(b, Tab::home());
    // Still two entries, `a` and `b`: setting home overwrites the entry of `b` and doesn't erase
    // it.
    EXPECT_EQ(state.selections().size(), 2U);
    EXPECT_EQ(state.tab(b), Tab::home());
}

TEST(HostNavigationStateTest, PruneKeepsOnlyListedHosts) {
    auto a = UUID::random();
    auto b = UUID::random();
    auto c = UUID::random();
    struct Case {
        const char* name;
        std::vector<UUID> listed;
        std::vector<UUID> kept;
    };
    // `listed` is in a different order in the first case because order must not matter. In the
    // last case four ids are listed but only three have a tab, so pruning must keep three and add
    // none.
    const Case cases[] = {
        {"all listed", {c, b, a}, {a, b, c}},
        {"one deleted", {a, c}, {a, c}},
        {"list emptied", {}, {}},
        {"new host listed", {a, b, c, UUID::random()}, {a, b, c}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        NerimHostNavigationState state;
        state.setTab(a, Tab::terminal("a"));
        state.setTab(b, Tab::terminal("b"));
        state.setTab(c, Tab::terminal("c"));
        state.prune(k.listed);
        // The size and the membership checks belong together: as `kept` has no duplicates, the two
        // prove that exactly these hosts remain.
        EXPECT_EQ(state.selections().size(), k.kept.size());
        for (const auto& id : k.kept) {
            EXPECT_TRUE(state.selections().contains(id));
        }
    }
    // A deleted host's tab never comes back, even under a new host.
    NerimHostNavigationState state;
    state.setTab(a, Tab::terminal("a"));
    // `b` is listed but never had a tab, so nothing is left and the read of `a` falls back to
    // home.
    state.prune({b});
    EXPECT_EQ(state.tab(a), Tab::home());
}

} // namespace
} // namespace nerim
