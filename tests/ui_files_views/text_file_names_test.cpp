/*
 * Checks two steps between a remote path and the text viewer: remoteFileNameFromPath cuts the name
 * out of the path's bytes, and remoteIsTextFileName decides from a name alone whether it opens as
 * text. Both run over tables of cases. The last test feeds the cut name to
 * syntaxLanguageForFileName, where an empty name must still give a usable answer.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <support/case_names.h>
#include <ui/files/text/nerim_syntax.h>
#include <ui/files/views/remote_text_file_names.h>

namespace nerim {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): prints cases by name

struct TextNameCase {
    const char* name;
    std::string fileName;
    // True when the name opens as text; no file is read, so content plays no part.
    bool text;
};

class TextFileNames : public ::testing::TestWithParam<TextNameCase> {};

TEST_P(TextFileNames, DecidesWhatOpensAsText) {
    EXPECT_EQ(remoteIsTextFileName(GetParam().fileName), GetParam().text) << GetParam().fileName;
}

// Only the last extension counts: backup.tar.gz is judged by gz. Letter case doesn't matter, so
// photo.PNG is refused and DOCKERFILE accepted. A name with no extension, an empty one or an
// unknown one falls to text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileNames,
    ::testing::Values(TextNameCase{"MakefileByName", "Makefile", true},
                      TextNameCase{"GitignoreByName", ".gitignore", true},
                      TextNameCase{"DockerfileAnyCase", "DOCKERFILE", true},
                      TextNameCase{"RequirementsByName", "requirements.txt", true},
                      TextNameCase{"UpperCaseBinaryExtension", "photo.PNG", false},
                      TextNameCase{"NoExtension", "README", true},
                      TextNameCase{"TrailingDot", "notes.", true},
                      TextNameCase{"CompressedTarByLastExtension", "backup.tar.gz", false},
                      TextNameCase{"KnownTextExtension", "main.swift", true},
                      TextNameCase{"UpperCaseTextExtension", "App.JSON", true},
                      TextNameCase{"SharedObject", "libfoo.so", false},
                      // Neither set: the MIME type of the extension decides.
                      TextNameCase{"SvgImageByType", "logo.svg", false},
                      TextNameCase{"OggAudioByType", "song.ogg", false},
                      TextNameCase{"MkvVideoByType", "film.mkv", false},
                      TextNameCase{"ZstdCompressedByType", "dump.zst", false},
                      TextNameCase{"Bzip2TarballByType", "src.tbz2", false},
                      TextNameCase{"DebianPackageByType", "tool.deb", false},
                      TextNameCase{"TexSourceByType", "paper.tex", true},
                      TextNameCase{"PatchByType", "fix.patch", true},
                      TextNameCase{"UnknownExtensionIsText", "data.nerimxyz", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileNameCase {
    const char* name;
    std::string path;
    // Valid UTF-8 even when the path isn't.
    std::string expected;
};

class FileNameFromPath : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(FileNameFromPath, TakesTheBytesAfterTheLastSlash) {
    EXPECT_EQ(remoteFileNameFromPath(GetParam().path), GetParam().expected);
}

// Each invalid byte becomes its own U+FFFD, so ff fe gives two. A path ending in a slash gives an
// empty name, not the folder's. In these literals a hex escape takes in every hex digit after it;
// the dot ends it here.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameFromPath,
    ::testing::Values(FileNameCase{"AbsolutePath", "/srv/app/main.swift", "main.swift"},
                      FileNameCase{"NoSlash", "main.swift", "main.swift"},
                      FileNameCase{"TrailingSlash", "/srv/app/", ""}, FileNameCase{"Root", "/", ""},
                      FileNameCase{"InvalidUTF8", "/srv/a\xff\xfe.txt", "a\uFFFD\uFFFD.txt"},
                      FileNameCase{"ValidUTF8", "/home/\xe4\xb8\xad.md", "\xe4\xb8\xad.md"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileNameFromPath, NameOfAFolderPathColoursAsPlainText) {
    // The trailing slash leaves an empty name, so the folder's .py never reaches the language
    // lookup.
    EXPECT_EQ(syntaxLanguageForFileName(remoteFileNameFromPath("/srv/app.py/")),
              NerimSyntaxLanguage::plainText);
    // The same path without the slash gives app.py, so the slash alone makes the difference.
    EXPECT_EQ(syntaxLanguageForFileName(remoteFileNameFromPath("/srv/app.py")),
              NerimSyntaxLanguage::python);
}

} // namespace
} // namespace nerim
