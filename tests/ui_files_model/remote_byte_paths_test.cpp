/*
 * Checks the functions that split, compare, name and join remote paths, and the breadcrumbs of a
 * project, through one table per function. Paths are treated as bytes, with "/" as the separator
 * and no look at a file system. Splitting and the inside test resolve "..", whereas the display
 * name and the join leave it as written. The breadcrumb cases bring these ideas together: they
 * compare by component but keep the root's own spelling.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <support/case_names.h>
#include <ui/files/model/remote_byte_paths.h>

namespace nerim {
namespace {

using Components = std::optional<std::vector<std::string>>;

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// The name becomes part of the GoogleTest name, so it has to be unique within its table and made
// of letters, digits or underscores. The path is a std::string because one case contains a NUL.
struct ComponentsCase {
    const char* name;
    std::string path;
    Components expected;
};

class RemotePathComponentsTest : public ::testing::TestWithParam<ComponentsCase> {};

// An empty list and nullopt mean different things: the first is the starting point itself, the
// second a path that climbs above it. "a/b/../c" collects a and b, drops b and adds c. In
// "a/../../b" the first ".." removes a and the second finds nothing left, so the whole path fails.
TEST_P(RemotePathComponentsTest, SplitsSkipsDotsAndResolvesParents) {
    EXPECT_EQ(remotePathComponents(GetParam().path), GetParam().expected);
}

// "", "/" and "///" give the same empty list, so the components alone do not tell an absolute path
// from a relative one. The raw-byte case passes its length, 5, since the constructor without a
// length would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemotePathComponentsTest,
    ::testing::Values(
        ComponentsCase{"Empty", "", std::vector<std::string>{}},
        ComponentsCase{"Root", "/", std::vector<std::string>{}},
        ComponentsCase{"SeparatorsOnly", "///", std::vector<std::string>{}},
        ComponentsCase{"RepeatedSeparators", "//a//b/", std::vector<std::string>{"a", "b"}},
        ComponentsCase{"DotPieces", "./a/./b", std::vector<std::string>{"a", "b"}},
        ComponentsCase{"ParentInside", "a/b/../c", std::vector<std::string>{"a", "c"}},
        ComponentsCase{"ParentToStart", "a/..", std::vector<std::string>{}},
        ComponentsCase{"ParentAlone", "..", std::nullopt},
        ComponentsCase{"ParentOfRoot", "/..", std::nullopt},
        ComponentsCase{"ParentFirst", "../a", std::nullopt},
        ComponentsCase{"ParentBeyondStart", "a/../../b", std::nullopt},
        ComponentsCase{"ThreeDotsAndDotNames", ".../.a", std::vector<std::string>{"...", ".a"}},
        ComponentsCase{"RawBytes", std::string("/\xff\x00/b", 5),
                       std::vector<std::string>{std::string("\xff\x00", 2), "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct InsideCase {
    const char* name;
    std::string path;
    std::string root;
    bool inside;
};

class RemotePathIsInsideTest : public ::testing::TestWithParam<InsideCase> {};

// A plain prefix test would wrongly put "/home/u2" inside "/home/u". Comparing components avoids
// this, and resolving ".." first turns "/home/u/../v" into home, v, which is outside.
TEST_P(RemotePathIsInsideTest, ComparesWholeComponents) {
    EXPECT_EQ(remotePathIsInside(GetParam().path, GetParam().root), GetParam().inside);
}

// Both paths must be absolute or both relative: "a" is not inside "/", nor "/x" inside "",
// although the root has no components in either case. "." and "" both serve as the relative
// starting folder. A root that climbs, such as "/..", contains nothing here, not even "/a".
INSTANTIATE_TEST_SUITE_P(
    Cases, RemotePathIsInsideTest,
    ::testing::Values(InsideCase{"Below", "/home/u/src", "/home/u", true},
                      InsideCase{"Itself", "/home/u", "/home/u", true},
                      InsideCase{"SiblingWithSamePrefix", "/home/u2", "/home/u", false},
                      InsideCase{"ClimbsOut", "/home/u/../v", "/home/u", false},
                      InsideCase{"DotPiece", "/a/./b", "/a", true},
                      InsideCase{"RootWithTrailingSeparator", "/a/b", "/a/", true},
                      InsideCase{"RelativeInStartingFolder", "src/a", ".", true},
                      InsideCase{"EmptyInStartingFolder", "", ".", true},
                      InsideCase{"AbsoluteNotInStartingFolder", "/etc", ".", false},
                      InsideCase{"ClimbingNotInStartingFolder", "../x", ".", false},
                      InsideCase{"RelativeRootWithDot", "a/b", "./a", true},
                      InsideCase{"RelativeInEmptyRoot", "x/y", "", true},
                      InsideCase{"AbsoluteNotInEmptyRoot", "/x", "", false},
                      InsideCase{"RelativeNotInSlash", "a", "/", false},
                      InsideCase{"AbsoluteInSlash", "/a", "/", true},
                      InsideCase{"ClimbingRoot", "/a", "/..", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DisplayNameCase {
    const char* name;
    std::string path;
    std::string expected;
};

class RemotePathDisplayNameTest : public ::testing::TestWithParam<DisplayNameCase> {};

// The result is meant for display and is not a path to go on with: the starting folder turns into
// "~", and bytes that are not UTF-8 are replaced.
TEST_P(RemotePathDisplayNameTest, ShowsTheLastPiece) {
    EXPECT_EQ(remotePathDisplayName(GetParam().path), GetParam().expected);
}

// "a/.." shows "..", as the last piece is taken without resolving it. The lone byte 0xE9 becomes
// EF BF BD, the UTF-8 form of the replacement character U+FFFD, while valid multi-byte text passes
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemotePathDisplayNameTest,
    ::testing::Values(DisplayNameCase{"LastComponent", "/home/u/src", "src"},
                      DisplayNameCase{"TrailingSeparator", "/home/u/src/", "src"},
                      DisplayNameCase{"StartingFolder", ".", "~"},
                      DisplayNameCase{"StartingFolderWithSeparator", "./", "~"},
                      DisplayNameCase{"Empty", "", "~"}, DisplayNameCase{"Root", "/", "/"},
                      DisplayNameCase{"SeparatorsOnly", "///", "/"},
                      DisplayNameCase{"ParentKept", "a/..", ".."},
                      DisplayNameCase{"InvalidUtf8", "/srv/caf\xe9", "caf\xef\xbf\xbd"},
                      DisplayNameCase{"ValidUtf8", "/srv/\xe6\x96\x87\xe4\xbb\xb6",
                                      "\xe6\x96\x87\xe4\xbb\xb6"}),
    [](const auto& info) { return std::string(info.param.name); });

struct JoinCase {
    const char* name;
    std::string base;
    std::string child;
    std::string expected;
};

class AppendingRemotePathComponentTest : public ::testing::TestWithParam<JoinCase> {};

// A separator is added unless the base already ends in one; a base of "" or "." disappears
// instead, so "." and "a" give "a". The child is not examined, which is why "/a" and "/b" give
// "/a//b" and an empty child leaves "src/".
TEST_P(AppendingRemotePathComponentTest, JoinsWithOneSeparatorAndNormalisesNothing) {
    EXPECT_EQ(appendingRemotePathComponent(GetParam().base, GetParam().child), GetParam().expected);
}

// "./" is not treated like ".": it ends in a separator and is kept, giving "./x". The lengths 3
// and 13 in the raw-byte case count the NUL, which would otherwise cut both strings short.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendingRemotePathComponentTest,
    ::testing::Values(
        JoinCase{"EmptyBase", "", "a", "a"}, JoinCase{"StartingFolderBase", ".", "a", "a"},
        JoinCase{"Root", "/", "etc", "/etc"}, JoinCase{"Folder", "/home/u", "x", "/home/u/x"},
        JoinCase{"FolderWithSeparator", "/home/u/", "x", "/home/u/x"},
        JoinCase{"DotSlashKept", "./", "x", "./x"}, JoinCase{"ParentKept", "..", "x", "../x"},
        JoinCase{"EmptyName", "src", "", "src/"}, JoinCase{"AbsoluteName", "/a", "/b", "/a//b"},
        JoinCase{"BothEmpty", "", "", ""},
        JoinCase{"DotsInsideKept", "/a/./b/..", "../c", "/a/./b/../../c"},
        JoinCase{"RawBytes", "/srv/caf\xe9", std::string("\xff\x00x", 3),
                 std::string("/srv/caf\xe9/\xff\x00x", 13)}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected list holds pairs of title and path. The first pair takes its title from
// displayName, not from the root path, as the case with root "/" and title "name" shows.
struct BreadcrumbCase {
    const char* name;
    std::string root;
    std::string displayName;
    std::string current;
    std::vector<NerimRemoteBreadcrumb> expected;
};

class RemoteProjectBreadcrumbsTest : public ::testing::TestWithParam<BreadcrumbCase> {};

TEST_P(RemoteProjectBreadcrumbsTest, RunFromTheRootToTheCurrentDirectory) {
    const auto& c = GetParam();
    // The ID is random because no expected breadcrumb depends on it.
    auto project = NerimRemoteProjectState::make(UUID::random(), c.root, c.displayName, c.current);
    EXPECT_EQ(remoteProjectBreadcrumbs(project), c.expected);
}

// For root "/srv/app" and current "/srv/app/a/b" the components beyond the root are a and b, and
// each extends the path before it. A current directory outside the root, or equal to it, leaves
// the root alone. The root's spelling is kept, so "/srv/./app/" leads to "/srv/./app/a". An
// invalid byte is replaced in the title but kept in the path, which must still name the real
// folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteProjectBreadcrumbsTest,
    ::testing::Values(
        BreadcrumbCase{"Nested",
                       "/srv/app",
                       "app",
                       "/srv/app/a/b",
                       {{"app", "/srv/app"}, {"a", "/srv/app/a"}, {"b", "/srv/app/a/b"}}},
        BreadcrumbCase{"StartingFolder",
                       ".",
                       "~",
                       "src/lib",
                       {{"~", "."}, {"src", "src"}, {"lib", "src/lib"}}},
        BreadcrumbCase{"Slash", "/", "name", "/etc", {{"name", "/"}, {"etc", "/etc"}}},
        BreadcrumbCase{"Outside", "/srv/app", "app", "/srv/other", {{"app", "/srv/app"}}},
        BreadcrumbCase{"EqualToRoot", "/srv/app", "app", "/srv/app", {{"app", "/srv/app"}}},
        BreadcrumbCase{
            "RootButTrailingSeparator", "/srv/app", "app", "/srv/app/", {{"app", "/srv/app"}}},
        BreadcrumbCase{"ParentResolved",
                       "/srv/app",
                       "app",
                       "/srv/app/x/../y",
                       {{"app", "/srv/app"}, {"y", "/srv/app/y"}}},
        BreadcrumbCase{"RootBytesKept",
                       "/srv/./app/",
                       "app",
                       "/srv/app/a",
                       {{"app", "/srv/./app/"}, {"a", "/srv/./app/a"}}},
        BreadcrumbCase{"EmptyRoot", "", "home", "a", {{"home", ""}, {"a", "/a"}}},
        BreadcrumbCase{
            "InvalidUtf8Title", "/r", "r", "/r/\xff", {{"r", "/r"}, {"\xef\xbf\xbd", "/r/\xff"}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
