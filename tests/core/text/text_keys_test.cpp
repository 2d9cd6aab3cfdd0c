/*
 * Scans the source tree for user-visible texts and checks them against the table from
 * englishTexts(), whose keys are the Chinese texts. Two scans feed the checks: a narrow one that
 * reads literals passed to text( or format(, and a wide one that takes every literal holding
 * Chinese. Keys from library tables are added to the narrow scan by exportedKeys(). The tests then
 * require an English entry with matching placeholders, and agreement between the tables. Because a
 * scan that finds nothing would let the loops pass, both scans are also tested for a key known to
 * be in use.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <core/hosts/nerim_remote_file_error.h>
#include <core/identity/identity_texts.h>
#include <core/serial/serial_texts.h>
#include <core/ssh/sftp/nerim_sftp_error.h>
#include <core/ssh/ssh_texts.h>
#include <core/text/nerim_localization.h>

#include "source_literals.h"

namespace nerim {
namespace {

namespace fs = std::filesystem;

// A text with the place a failure message points to: a relative path, or path:line when it comes
// from the wide scan.
struct UsedKey {
    std::string key;
    std::string where;
};

// Undoes the C++ escapes a key literal may hold (\" \\ \n \uXXXX).
std::string unescape(const std::string& literal) {
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it stands.
        if (literal[i] != '\\' || i + 1 == literal.size()) {
            out += literal[i];
            continue;
        }
        char next = literal[++i];
        if (next == 'n') {
            out += '\n';
        } else if (next == 'u' && i + 4 < literal.size()) {
            // Here i stands on the 'u' and the four hex digits are at i + 1 to i + 4. Adding 4
            // leaves i on the last digit, and the loop's own increment steps past it.
            auto code = static_cast<char32_t>(std::stoul(literal.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            // An escaped quote or backslash stands for itself, so dropping the backslash is all
            // that is needed.
            out += next;
        }
    }
    return out;
}

bool isIdentifierChar(char c) {
    // The cast matters for UTF-8 bytes, which are negative where char is signed; isalnum is
    // undefined for such values.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The string literals that follow `name(` (whole word, optional spaces) in a source text.
std::vector<std::string> literalsAfterCall(const std::string& source, std::string_view name) {
    std::vector<std::string> literals;
    std::string call = std::string(name) + "(";
    for (auto at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
        // Keeps to whole words: in `context(` the match for `text(` follows an 'n' and is passed
        // over, while `.text(` and `::text(` count.
        if (at > 0 && isIdentifierChar(source[at - 1])) {
            continue;
        }
        auto i = at + call.size();
        // Line breaks are skipped too, so an argument wrapped onto the next line is still found.
        while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i])) != 0) {
            ++i;
        }
        // A call whose first argument is not a plain literal, such as a variable, gives no key
        // here.
        if (i >= source.size() || source[i] != '"') {
            continue;
        }
        std::string literal;
        for (++i; i < source.size() && source[i] != '"'; ++i) {
            // Copies the backslash and the character after it in one round, so an escaped quote
            // does not end the literal. The escapes stay in the text until unescape undoes them.
            if (source[i] == '\\' && i + 1 < source.size()) {
                literal += source[i++];
            }
            literal += source[i];
        }
        literals.push_back(unescape(literal));
    }
    return literals;
}

// The layers whose code looks texts up by name.
constexpr std::array lookingUpLayers{"app", "ui", "core", "terminal"};
// The wide scan also covers layers outside the lookup list, since a Chinese text may be written
// there and looked up elsewhere.
constexpr std::array allLayers{"app", "ui", "core", "terminal", "base", "protocol", "quic"};

// The shipped sources of the layers with their paths relative to the source tree.
template <std::size_t N>
std::vector<std::pair<std::string, std::string>>
shippedSources(const std::array<const char*, N>& layers) {
    std::vector<std::pair<std::string, std::string>> sources;
    for (const char* layer : layers) {
        fs::path root = fs::path(NERIM_SOURCE_DIR) / layer;
        // Iterating over a directory that does not exist would throw and end the test.
        if (!fs::exists(root)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) {
                continue;
            }
            std::ifstream in(entry.path());
            std::string source{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
            // Paths relative to the source tree keep failure messages short and the same on every
            // machine.
            sources.emplace_back(fs::relative(entry.path(), NERIM_SOURCE_DIR).string(),
                                 std::move(source));
        }
    }
    return sources;
}

// Every literal handed to text("…") or format("…", …) in the shipped sources.
std::vector<UsedKey> keysInSources() {
    std::vector<UsedKey> keys;
    for (const auto& [where, source] : shippedSources(lookingUpLayers)) {
        for (const char* name : {"text", "format"}) {
            // The key is moved out of the temporary vector, but the path is copied because one
            // source can yield many keys.
            for (auto& key : literalsAfterCall(source, name)) {
                keys.push_back({std::move(key), where});
            }
        }
    }
    return keys;
}

// Every Chinese text of the shipped sources, however the code looks it up.
std::vector<UsedKey> chineseTextsInSources() {
    std::vector<UsedKey> texts;
    for (const auto& [where, source] : shippedSources(allLayers)) {
        for (auto& literal : sourceLiterals(source)) {
            if (holdsChinese(literal.text)) {
                // The line is where the literal starts, giving for example "core/a.cpp:12".
                texts.push_back(
                    {std::move(literal.text), where + ":" + std::to_string(literal.line)});
            }
        }
    }
    return texts;
}

// Keys that libraries export in tables of their own, with the English they carry.
std::vector<std::pair<std::string, std::string>> exportedKeys() {
    std::vector<std::pair<std::string, std::string>> keys;
    // A generic lambda, so tables of different types and sizes fit as long as their entries have
    // key and english.
    auto add = [&keys](const auto& table) {
        for (const auto& text : table) {
            keys.emplace_back(std::string(text.key), std::string(text.english));
        }
    };
    add(identity_texts::all);
    add(ssh_texts::all);
    add(serial_texts::all);
    add(sftp_texts::all);
    for (auto kind : NerimRemoteFileError::allKinds) {
        // These keys come without English. The empty string marks that, and the comparison of
        // carried texts skips it.
        keys.emplace_back(NerimRemoteFileError::key(kind), "");
    }
    return keys;
}

TEST(TextKeysTest, SourcesUseKeysThatTheScanFinds) {
    auto keys = keysInSources();
    // A scan that finds nothing would pass everything below.
    EXPECT_GT(keys.size(), 20u);
    // A count alone could come from wrong matches; a key known to be in the sources shows that the
    // literals are read correctly.
    EXPECT_TRUE(std::ranges::any_of(keys, [](const auto& k) { return k.key == "重新启动"; }));
}

TEST(TextKeysTest, EveryKeyInUseHasEnglishWithTheSamePlaceholders) {
    const auto& english = englishTexts();
    // Duplicates are kept, so a missing key is reported for each place that uses it.
    std::vector<std::pair<std::string, std::string>> checked;
    for (const auto& used : keysInSources()) {
        checked.emplace_back(used.key, used.where);
    }
    for (const auto& [key, _] : exportedKeys()) {
        checked.emplace_back(key, "exported table");
    }
    for (const auto& [key, where] : checked) {
        auto found = english.find(key);
        // Records the failure and goes on, so one run lists all missing entries; going on to the
        // comparison would dereference end().
        if (found == english.end()) {
            ADD_FAILURE() << "no English for \"" << key << "\" (" << where << ")";
            continue;
        }
        // Compares kinds as well as order, because arguments fill placeholders by position: a key
        // with "%@ %lld" cannot have English with "%lld %@". An escaped %% is not listed and may
        // differ.
        EXPECT_EQ(formatPlaceholders(found->second), formatPlaceholders(key))
            << "placeholders differ for \"" << key << "\" (" << where << ")";
    }
}

// Reaches texts that are not written directly inside a lookup call, for instance those kept in a
// table or chosen by a condition.
TEST(TextKeysTest, EveryChineseTextOfTheSourcesHasEnglish) {
    // A language's name is written in that language in every interface.
    const std::set<std::string, std::less<>> ownNames{"简体中文"};
    const auto texts = chineseTextsInSources();
    EXPECT_TRUE(std::ranges::any_of(texts, [](const auto& t) { return t.key == "重新启动"; }));
    const auto& english = englishTexts();
    for (const auto& [text, where] : texts) {
        if (ownNames.contains(text)) {
            continue;
        }
        auto found = english.find(text);
        if (found == english.end()) {
            ADD_FAILURE() << "no English for \"" << text << "\" (" << where << ")";
            continue;
        }
        EXPECT_EQ(formatPlaceholders(found->second), formatPlaceholders(text))
            << "placeholders differ for \"" << text << "\" (" << where << ")";
    }
}

TEST(TextKeysTest, ExportedTablesAgreeWithTheEnglishTable) {
    const auto& english = englishTexts();
    for (const auto& [key, carried] : exportedKeys()) {
        auto found = english.find(key);
        // A key absent from the English table is passed over here, as the test of keys in use
        // already reports it.
        if (!carried.empty() && found != english.end()) {
            EXPECT_EQ(found->second, carried) << key;
        }
    }
}

TEST(TextKeysTest, EnglishTableHasNoEmptyOrUntranslatedEntries) {
    const auto& english = englishTexts();
    EXPECT_FALSE(english.empty());
    for (const auto& [key, text] : english) {
        EXPECT_FALSE(text.empty()) << key;
        // An entry still in Chinese was copied, not translated.
        EXPECT_TRUE(std::ranges::none_of(text,
                                         [](char c) {
                                             // In UTF-8 the lead bytes E4 to E9 cover U+4000 to
                                             // U+9FFF, which includes the common Han characters: 键
                                             // is E9 94 AE. Continuation bytes stay within 80 to
                                             // BF and cannot match by accident, and signs such as
                                             // → (E2 86 92) pass.
                                             return static_cast<unsigned char>(c) >= 0xE4 &&
                                                    static_cast<unsigned char>(c) <= 0xE9;
                                         }))
            << key << " -> " << text;
    }
}

} // namespace
} // namespace nerim
