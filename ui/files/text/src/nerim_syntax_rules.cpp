/*
 * Supplies the per-language data that drives line tokenizing, and picks a language from a file
 * name. The word lists are space-separated literals that syntaxWordSet splits into sets; makeRules
 * combines those sets with comment prefixes and quote characters. syntaxRules builds one table of
 * all languages on first use and hands out references into it. syntaxLanguageForFileName works
 * apart from that table, matching the lowercased name and then its extension.
 */
#include <array>
#include <string>

#include <ui/files/text/nerim_syntax.h>
#include <ui/files/text/remote_file_names.h>

namespace nerim {
namespace {

// Shared by every language that has literals, so a word such as nil is coloured as a literal in
// JSON and shell too.
constexpr std::string_view baseLiterals = "true false nil null None";
// Adjacent string pieces join with nothing between them, so each piece but the last must end in a
// space; without it "enum " and "extension" would fuse into one word that never matches.
constexpr std::string_view swiftKeywords =
    "actor async await break case catch class continue default defer deinit do else enum "
    "extension fallthrough for func guard if import in init inout internal is let nonisolated "
    "open operator private protocol public repeat rethrows return self some static struct "
    "subscript super switch throw throws try typealias var where while";
constexpr std::string_view swiftTypes =
    "Any Bool Character Data Double Float Int Never Self String UInt UUID Void";
constexpr std::string_view pythonKeywords =
    "and as assert async await break case class continue def del elif else except finally for "
    "from global if import in is lambda match nonlocal not or pass raise return try while with "
    "yield";
constexpr std::string_view pythonTypes = "bool bytes dict float int list object set str tuple type";
constexpr std::string_view javascriptKeywords =
    "async await break case catch class const continue debugger default delete do else export "
    "extends finally for from function get if import in instanceof let new of return set static "
    "super switch throw try typeof var void while with yield";
// Holds just what TypeScript adds; makeRules joins it to the JavaScript keywords, so a word common
// to both belongs in that list.
constexpr std::string_view typescriptAdditions =
    "abstract as declare enum implements interface keyof namespace private protected public "
    "readonly satisfies type unknown";
constexpr std::string_view javascriptTypes =
    "Array BigInt Boolean Date Error Map Number Object Promise Record Set String Symbol";
constexpr std::string_view shellKeywords =
    "case do done elif else esac fi for function if in local readonly select then time until "
    "while";
constexpr std::string_view cKeywords =
    "auto break case const continue default do else enum extern for goto if inline register "
    "restrict return sizeof static struct switch typedef union volatile while";
constexpr std::string_view cppAdditions =
    "alignas class constexpr delete explicit friend mutable namespace new noexcept operator "
    "private protected public template this throw try typename using virtual";
constexpr std::string_view cTypes =
    "bool char double float int long short signed size_t unsigned void wchar_t";
constexpr std::string_view rustKeywords =
    "as async await break const continue crate dyn else enum extern fn for if impl in let loop "
    "match mod move mut pub ref return self static struct super trait type unsafe use where "
    "while";
constexpr std::string_view rustTypes =
    "bool char f32 f64 i8 i16 i32 i64 i128 isize str u8 u16 u32 u64 u128 usize Self";
constexpr std::string_view goKeywords =
    "break case chan const continue default defer else fallthrough for func go goto if import "
    "interface map package range return select struct switch type var";
constexpr std::string_view goTypes =
    "bool byte complex64 complex128 error float32 float64 int int8 int16 int32 int64 rune "
    "string uint uint8 uint16 uint32 uint64 uintptr";

// Unites several word lists into one set. merge moves the nodes over and leaves behind a word
// already present, so overlapping lists are harmless. The views still point into the given lists,
// which must outlive the result; here they are string literals.
std::unordered_set<std::string_view> words(std::initializer_list<std::string_view> lists) {
    std::unordered_set<std::string_view> all;
    for (const auto list : lists) {
        all.merge(syntaxWordSet(list));
    }
    return all;
}

// Fills the rules by position: keywords, literals, types, comment prefixes, quotes. The three word
// sets have the same type, so swapping two of them still compiles and merely colours words
// wrongly. An empty set means that the language has no words of that kind.
NerimSyntaxRules makeRules(NerimSyntaxLanguage language) {
    using L = NerimSyntaxLanguage;
    switch (language) {
    case L::swift:
        return {words({swiftKeywords}),
                words({baseLiterals}),
                words({swiftTypes}),
                {"//"},
                {'"', '\''}};
    case L::python:
        return {words({pythonKeywords}),
                words({baseLiterals}),
                words({pythonTypes}),
                {"#"},
                {'"', '\''}};
    case L::javascript:
        return {words({javascriptKeywords}),
                words({baseLiterals, "undefined NaN"}),
                words({javascriptTypes}),
                {"//"},
                {'"', '\'', '`'}};
    case L::typescript:
        return {words({javascriptKeywords, typescriptAdditions}),
                words({baseLiterals, "undefined NaN"}),
                words({javascriptTypes}),
                {"//"},
                {'"', '\'', '`'}};
    case L::json:
        return {{}, words({baseLiterals}), {}, {"//"}, {'"'}};
    case L::shell:
        return {words({shellKeywords}), words({baseLiterals}), {}, {"#"}, {'"', '\'', '`'}};
    case L::yaml:
        // Matching is case-sensitive, so "yes" becomes a literal while "Yes" stays plain.
        return {{}, words({baseLiterals, "yes no on off"}), {}, {"#"}, {'"', '\''}};
    case L::css:
        return {words({"and not only or"}), {}, {}, {"//"}, {'"', '\''}};
    case L::c:
        // With "#" among the prefixes, a preprocessor line such as "#include <x>" is coloured as a
        // comment from the "#" to its end. The same holds for C++ below.
        return {words({cKeywords}),
                words({baseLiterals, "NULL nullptr"}),
                words({cTypes}),
                {"//", "#"},
                {'"', '\''}};
    case L::cpp:
        return {words({cKeywords, cppAdditions}),
                words({baseLiterals, "NULL nullptr"}),
                words({cTypes}),
                {"//", "#"},
                {'"', '\''}};
    case L::rust:
        return {
            words({rustKeywords}), words({baseLiterals}), words({rustTypes}), {"//"}, {'"', '\''}};
    case L::go:
        return {
            words({goKeywords}), words({baseLiterals}), words({goTypes}), {"//"}, {'"', '\'', '`'}};
    // These need no rules: tokenizeLine handles them by other routes and never asks for their
    // entry, which stays empty in the table.
    case L::markdown:
    case L::html:
    case L::plainText:
        break;
    }
    return {};
}

// Sizes the rules table from the last enumerator, so plainText must stay last; a language added
// after it would index past the end of the table.
constexpr std::size_t languageCount = static_cast<std::size_t>(NerimSyntaxLanguage::plainText) + 1;

// Pairs a file extension, in lower case and without its dot, with the language whose rules it
// uses.
struct ExtensionLanguage {
    std::string_view extension;
    NerimSyntaxLanguage language;
};

// Searched from the top, so the first entry for an extension wins. Keys must be lower case,
// because the file name is lowercased before the comparison. Related formats share a language: "h"
// and "m" use the C rules, "mm" the C++ ones, and "vue" and "xml" go through the markup path.
constexpr std::array extensionLanguages{
    ExtensionLanguage{"swift", NerimSyntaxLanguage::swift},
    ExtensionLanguage{"py", NerimSyntaxLanguage::python},
    ExtensionLanguage{"js", NerimSyntaxLanguage::javascript},
    ExtensionLanguage{"jsx", NerimSyntaxLanguage::javascript},
    ExtensionLanguage{"mjs", NerimSyntaxLanguage::javascript},
    ExtensionLanguage{"cjs", NerimSyntaxLanguage::javascript},
    ExtensionLanguage{"ts", NerimSyntaxLanguage::typescript},
    ExtensionLanguage{"tsx", NerimSyntaxLanguage::typescript},
    ExtensionLanguage{"json", NerimSyntaxLanguage::json},
    ExtensionLanguage{"json5", NerimSyntaxLanguage::json},
    ExtensionLanguage{"jsonl", NerimSyntaxLanguage::json},
    ExtensionLanguage{"sh", NerimSyntaxLanguage::shell},
    ExtensionLanguage{"bash", NerimSyntaxLanguage::shell},
    ExtensionLanguage{"zsh", NerimSyntaxLanguage::shell},
    ExtensionLanguage{"fish", NerimSyntaxLanguage::shell},
    ExtensionLanguage{"md", NerimSyntaxLanguage::markdown},
    ExtensionLanguage{"markdown", NerimSyntaxLanguage::markdown},
    ExtensionLanguage{"yaml", NerimSyntaxLanguage::yaml},
    ExtensionLanguage{"yml", NerimSyntaxLanguage::yaml},
    ExtensionLanguage{"html", NerimSyntaxLanguage::html},
    ExtensionLanguage{"htm", NerimSyntaxLanguage::html},
    ExtensionLanguage{"xml", NerimSyntaxLanguage::html},
    ExtensionLanguage{"svelte", NerimSyntaxLanguage::html},
    ExtensionLanguage{"vue", NerimSyntaxLanguage::html},
    ExtensionLanguage{"css", NerimSyntaxLanguage::css},
    ExtensionLanguage{"scss", NerimSyntaxLanguage::css},
    ExtensionLanguage{"c", NerimSyntaxLanguage::c},
    ExtensionLanguage{"h", NerimSyntaxLanguage::c},
    ExtensionLanguage{"m", NerimSyntaxLanguage::c},
    ExtensionLanguage{"cc", NerimSyntaxLanguage::cpp},
    ExtensionLanguage{"cpp", NerimSyntaxLanguage::cpp},
    ExtensionLanguage{"cxx", NerimSyntaxLanguage::cpp},
    ExtensionLanguage{"hpp", NerimSyntaxLanguage::cpp},
    ExtensionLanguage{"mm", NerimSyntaxLanguage::cpp},
    ExtensionLanguage{"rs", NerimSyntaxLanguage::rust},
    ExtensionLanguage{"go", NerimSyntaxLanguage::go},
};

} // namespace

// Splits at single spaces and skips empty words, so doubled spaces do no harm: "if  in" gives
// "if", then an empty piece, then "in". The set holds views into the argument, not copies, so the
// text behind it must outlive the set.
std::unordered_set<std::string_view> syntaxWordSet(std::string_view list) {
    std::unordered_set<std::string_view> set;
    while (!list.empty()) {
        const auto space = list.find(' ');
        // With no space left, find returns npos and substr takes the whole remainder, which is the
        // last word; the loop then has to stop, as there is no separator to step over.
        const auto word = list.substr(0, space);
        if (!word.empty()) {
            set.insert(word);
        }
        if (space == std::string_view::npos) {
            break;
        }
        list.remove_prefix(space + 1);
    }
    return set;
}

// The returned reference stays valid for the rest of the program, since the table is a static
// local; the scanner relies on this and keeps a reference. The language must be a real enumerator,
// as the index is not range-checked.
const NerimSyntaxRules& syntaxRules(NerimSyntaxLanguage language) {
    // Built once, then only read: the word lists are string literals.
    static const auto table = [] {
        std::array<NerimSyntaxRules, languageCount> rules;
        for (std::size_t i = 0; i < languageCount; ++i) {
            rules[i] = makeRules(static_cast<NerimSyntaxLanguage>(i));
        }
        return rules;
    }();
    return table[static_cast<std::size_t>(language)];
}

// Accepts a bare name or a path: "src/Main.CPP" becomes "main.cpp", its extension "cpp", and the
// result is C++. Anything unmatched, including a name with no extension, is plain text.
NerimSyntaxLanguage syntaxLanguageForFileName(std::string_view nameOrPath) {
    const auto name = asciiLowercased(lastPathComponent(nameOrPath));
    // These names carry no extension, so they are compared whole; "Dockerfile.dev" misses this
    // test and ends as plain text through "dev".
    if (name == "dockerfile" || name == "makefile") {
        return NerimSyntaxLanguage::shell;
    }
    // This is a view into the local lowercased string, which must stay alive until the search
    // ends.
    const auto extension = pathExtension(name);
    for (const auto& entry : extensionLanguages) {
        if (entry.extension == extension) {
            return entry.language;
        }
    }
    return NerimSyntaxLanguage::plainText;
}

} // namespace nerim
