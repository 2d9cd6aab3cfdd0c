/*
 * Pins down how remote paths and names are ordered, compared and turned into local preview files.
 * The tree order and the preview names run from tables of cases, the path orders and the cache
 * folders from plain tests. The orders serve as sort comparators, so the tests also check that an
 * item does not come before itself. The last test writes below a temporary folder of its own and
 * removes it at the end.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <ui/files/browser/remote_path_orders.h>
#include <ui/files/browser/remote_preview_cache.h>
#include <ui/files/workspace/local_download_names.h>
#include <ui/files/workspace/remote_file_display_order.h>

namespace nerim {
namespace {

// Path and name are set separately because the tree order depends on both: names that display
// alike are told apart by their paths.
NerimRemoteFile item(std::string path, std::string name, bool directory = false) {
    NerimRemoteFile file;
    file.path = std::move(path);
    file.nameBytes = std::move(name);
    file.kind = directory ? NerimRemoteFileKind::directory : NerimRemoteFileKind::regular;
    return file;
}

struct TreeOrderCase {
    const char* name;
    NerimRemoteFile first;
    NerimRemoteFile second;
};

// Cases print as their names.
void PrintTo(const TreeOrderCase& example, std::ostream* out) {
    *out << example.name;
}

class TreeOrder : public ::testing::TestWithParam<TreeOrderCase> {};

// `first` comes before `second`, not the other way round, and a sort key agrees.
TEST_P(TreeOrder, PutsTheFirstBeforeTheSecond) {
    const auto& example = GetParam();
    const NerimRemoteFileDisplayOrder collation("en_US");
    EXPECT_TRUE(remoteFileTreeOrder(example.first, example.second, collation));
    EXPECT_FALSE(remoteFileTreeOrder(example.second, example.first, collation));
    // Sorting needs a strict order; a comparator that puts an item before itself makes std::sort
    // undefined.
    EXPECT_FALSE(remoteFileTreeOrder(example.first, example.first, collation));
}

// Plain byte order would fail the first two cases: "file10" sorts before "file2" because '1' is
// below '2', and "Banana" before "apple" because capitals have lower codes. The bytes \x80 and
// \xFF are not valid UTF-8 and display alike, so the path bytes decide.
const TreeOrderCase treeOrderCases[] = {
    {"DigitRunsByValue", item("/r/file2", "file2"), item("/r/file10", "file10")},
    {"CaseInsensitive", item("/r/apple", "apple"), item("/r/Banana", "Banana")},
    {"FolderBeforeFile", item("/r/zeta", "zeta", true), item("/r/alpha", "alpha")},
    {"LinkToAFolderAmongFiles", item("/r/a", "a"),
     [] {
         // Named "b" so that the kind matters: if links were grouped with folders, this one would
         // come before the file "a".
         auto link = item("/r/b", "b");
         link.kind = NerimRemoteFileKind::symbolicLink;
         return link;
     }()},
    {"ReplacementCharactersByPathBytes", item("/r/\x80", "\x80"), item("/r/\xFF", "\xFF")},
    {"ShorterNameFirst", item("/r/ab", "ab"), item("/r/abc", "abc")},
};

INSTANTIATE_TEST_SUITE_P(Entries, TreeOrder, ::testing::ValuesIn(treeOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A trailing slash adds one, so "/srv/app/" counts as deeper than "/srv/app" although both name
// the same folder.
TEST(PathOrders, SlashCountsEverySlash) {
    EXPECT_EQ(remotePathSlashCount("/"), 1u);
    EXPECT_EQ(remotePathSlashCount("/srv/app"), 2u);
    EXPECT_EQ(remotePathSlashCount("/srv/app/"), 3u);
    EXPECT_EQ(remotePathSlashCount("."), 0u);
}

// Depth order: parents first, siblings by bytes; shallow-first keeps equal depths in place.
TEST(PathOrders, DepthAndShallowFirstSortAsDefined) {
    std::vector<std::string> paths{"/srv/b", "/srv/a/x",    "/srv/a",
                                   "/srv",   "/srv/a/\xFF", "/srv/a/a"};
    auto depth = paths;
    std::sort(depth.begin(), depth.end(),
              [](const auto& a, const auto& b) { return remotePathDepthOrder(a, b); });
    // Slash counts 1, 2, 2, 3, 3, 3 come first, then bytes. The byte \xFF sorts after 'x', so
    // bytes compare as unsigned; as a signed char it would be -1 and come first.
    EXPECT_EQ(depth, (std::vector<std::string>{"/srv", "/srv/a", "/srv/b", "/srv/a/a", "/srv/a/x",
                                               "/srv/a/\xFF"}));
    EXPECT_FALSE(remotePathDepthOrder("/srv/a", "/srv/a"));
    auto shallow = paths;
    // This order looks at depth alone, so the sort itself has to be stable: /srv/b stays ahead of
    // /srv/a as in the input, and std::sort could swap them.
    std::stable_sort(shallow.begin(), shallow.end(), [](const auto& a, const auto& b) {
        return remotePathShallowFirstOrder(a, b);
    });
    EXPECT_EQ(shallow, (std::vector<std::string>{"/srv", "/srv/b", "/srv/a", "/srv/a/x",
                                                 "/srv/a/\xFF", "/srv/a/a"}));
}

// "/a/bc" begins with the text "/a/b" but is a sibling, so a bare prefix test would be wrong. The
// ancestors "/" and "/a/b/" already end in a slash and must not need a second one.
TEST(PathOrders, AtOrBelowGoesByWholeComponents) {
    EXPECT_TRUE(remotePathIsAtOrBelow("/a/b", "/a/b"));
    EXPECT_TRUE(remotePathIsAtOrBelow("/a/b/c", "/a/b"));
    EXPECT_TRUE(remotePathIsAtOrBelow("/a/b", "/"));
    EXPECT_TRUE(remotePathIsAtOrBelow("/a/b/c", "/a/b/"));
    EXPECT_FALSE(remotePathIsAtOrBelow("/a/bc", "/a/b"));
    EXPECT_FALSE(remotePathIsAtOrBelow("/a", "/a/b"));
}

struct PreviewNameCase {
    const char* name;
    std::string displayName;
    std::string fileName;
};

// Cases print as their names.
void PrintTo(const PreviewNameCase& example, std::ostream* out) {
    *out << example.name;
}

class PreviewName : public ::testing::TestWithParam<PreviewNameCase> {};

// The longest expected names have 228 bytes, so the length check holds only while the side file
// suffix is at most 27 bytes.
TEST_P(PreviewName, IsOneSafeFileName) {
    const auto& example = GetParam();
    const auto name = remotePreviewFileName(example.displayName);
    EXPECT_EQ(name, example.fileName);
    // Room for the download's longest side file beside it within 255 bytes.
    EXPECT_LE(name.size() + downloadSideFileSuffixBytes, 255u);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
}

// With ".txt", 300 bytes: 98 three-byte characters and "ab".
const std::string longStem = [] {
    std::string stem;
    for (int i = 0; i < 98; ++i) {
        stem += "文";
    }
    return stem + "ab";
}();
// Cut to 228 bytes on a character boundary: 74 characters (222 bytes), then the extension.
const std::string longCut = [] {
    // The extension takes 4 of the 228 bytes and leaves 224 for the stem. A 75th character would
    // need 225, so the cut stops at 222 rather than split it.
    std::string stem;
    for (int i = 0; i < 74; ++i) {
        stem += "文";
    }
    return stem + ".txt";
}();

// Uses longStem and longCut, which must stay above it because globals in one source file are
// initialised from top to bottom. The NUL case passes its length 3, as a string built from the
// bare literal would end at "a". A name of 250 bytes is cut although a folder could hold it, to
// leave room for side files.
const PreviewNameCase previewNameCases[] = {
    {"SlashesBecomeUnderscores", "/a/b", "_a_b"},
    {"EmptyIsPreview", "", "Preview"},
    {"DotIsPreview", ".", "Preview"},
    {"DotDotIsPreview", "..", "Preview"},
    {"NulBecomesUnderscore", std::string("a\0b", 3), "a_b"},
    {"OrdinaryNameKept", "notes.txt", "notes.txt"},
    {"LongNameCutOnACharacterKeepingItsExtension", longStem + ".txt", longCut},
    {"NameOf228BytesKept", std::string(224, 'a') + ".txt", std::string(224, 'a') + ".txt"},
    {"NameOf250BytesCutTo228", std::string(246, 'a') + ".txt", std::string(224, 'a') + ".txt"},
};

INSTANTIATE_TEST_SUITE_P(Names, PreviewName, ::testing::ValuesIn(previewNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The preview of an entry lies under its host and the digest of its full path, in folders
// only the user may enter; two hosts or two paths never share a folder.
TEST(PreviewCache, OneFolderPerHostAndPath) {
    // The process id and test name keep test processes running at the same time out of each
    // other's folders.
    const auto caches = std::filesystem::temp_directory_path() /
                        ("nerim-preview-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    const auto host = UUID::random();
    const auto file = remotePreviewFile(caches, host, item("/srv/a/notes.txt", "notes.txt"));
    EXPECT_EQ(file.filename(), "notes.txt");
    EXPECT_EQ(file.parent_path().filename().string(),
              remoteHexForm(NerimFileDigest::sha256("/srv/a/notes.txt")));
    EXPECT_EQ(file.parent_path().parent_path(), remotePreviewHostFolder(caches, host));
    // Walks from the digest folder up to, but not including, caches. The exact match with
    // owner_all also proves that remotePreviewFile has created these folders, since a missing one
    // has no such permissions.
    for (auto folder = file.parent_path(); folder != caches; folder = folder.parent_path()) {
        EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all)
            << folder;
    }
    const auto sameNameElsewhere =
        remotePreviewFile(caches, host, item("/srv/b/notes.txt", "notes.txt"));
    const auto otherHost =
        remotePreviewFile(caches, UUID::random(), item("/srv/a/notes.txt", "notes.txt"));
    // The folders are compared because the file name is notes.txt in each case.
    EXPECT_NE(sameNameElsewhere.parent_path(), file.parent_path());
    EXPECT_NE(otherHost.parent_path(), file.parent_path());
    // Two lowercase digits per byte: 0x01 keeps its leading zero, and 0xAB must not be widened as
    // a negative char.
    EXPECT_EQ(remoteHexForm("\x01\xAB"), "01ab");
    std::filesystem::remove_all(caches);
}

} // namespace
} // namespace nerim
