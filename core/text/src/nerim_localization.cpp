/*
 * Turns Chinese text keys into the wording of the language in effect. text() asks
 * effectiveLanguage(), which prefers a stored choice and otherwise derives one from the
 * preferred-language callback; the English table is consulted only for English. The table is
 * loaded once and then shared, while the language is worked out again on every lookup.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include <core/platform/embedded_file.h>
#include <core/text/nerim_localization.h>

// Generated from data/localization/*.json.
std::span<const nerim::EmbeddedFile> nerimLocalizationTables();

namespace nerim {
namespace {

std::string lowercase(std::string text) {
    // Taken as unsigned char because std::tolower is undefined for negative values, which bytes of
    // UTF-8 text can be.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::map<std::string, std::string, std::less<>> loadEnglish() {
    const auto* file = findEmbeddedFile(nerimLocalizationTables(), "en.json");
    std::map<std::string, std::string, std::less<>> table;
    if (file == nullptr) {
        return table;
    }
    // The table is ours and checked by the tests; a broken one shows every text in Chinese.
    auto json = nlohmann::json::parse(file->bytes, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
        return table;
    }
    for (const auto& [key, value] : json.items()) {
        // An entry that is not a string is skipped, so its key is shown in Chinese while the rest
        // still translate.
        if (value.is_string()) {
            table.emplace(key, value.get<std::string>());
        }
    }
    return table;
}

// Treats an empty variable as unset, so an empty LC_ALL does not hide LANG.
const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

std::string environmentPreferredLanguage() {
    std::string first;
    if (const char* list = environmentValue("LANGUAGE")) {
        std::string_view entries(list);
        // "zh_CN:en" gives "zh_CN", and a list without a colon is taken whole. A list that starts
        // with a colon gives an empty entry, and the loop below goes on to the other variables.
        first = std::string(entries.substr(0, entries.find(':')));
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!first.empty()) {
            break;
        }
        if (const char* value = environmentValue(name)) {
            first = value;
        }
    }
    if (first == "C" || first.starts_with("C.") || first == "POSIX") {
        return "en";
    }
    return first;
}

const std::map<std::string, std::string, std::less<>>& englishTexts() {
    // Initialization of a local static runs once even when several threads make the first call,
    // and the returned reference stays valid afterwards.
    static const auto table = loadEnglish();
    return table;
}

NerimLocalization::NerimLocalization(const UserDefaults& defaults,
                                     PreferredLanguage preferredLanguage)
    : defaults_(defaults), preferredLanguage_(std::move(preferredLanguage)) {}

NerimAppLanguage NerimLocalization::systemLanguage() const {
    // Calling an empty std::function would throw; an empty callback counts as no preference and so
    // gives English.
    auto first = preferredLanguage_ ? preferredLanguage_() : std::string();
    return lowercase(first).starts_with("zh") ? NerimAppLanguage::simplifiedChinese
                                              : NerimAppLanguage::english;
}

NerimAppLanguage NerimLocalization::effectiveLanguage() const {
    auto stored = defaults_.decoded<std::string>(std::string(appLanguageDefaultsKey));
    if (stored) {
        auto language = appLanguageFromRawValue(*stored);
        // A stored "system" parses as a valid language, but it must fall through to be resolved,
        // as this method never returns `system`.
        if (language && *language != NerimAppLanguage::system) {
            return *language;
        }
    }
    return systemLanguage();
}

std::string NerimLocalization::text(std::string_view key) const {
    if (effectiveLanguage() == NerimAppLanguage::english) {
        const auto& table = englishTexts();
        // The map's transparent comparator allows searching by string_view without building a
        // string.
        if (auto found = table.find(key); found != table.end()) {
            return found->second;
        }
    }
    return std::string(key);
}

std::string NerimLocalization::format(std::string_view key,
                                      std::initializer_list<FormatArgument> arguments) const {
    // The lookup comes first, so the placeholders filled are those of the translation. The span
    // only borrows the arguments, which live until this call returns.
    return formatText(text(key), std::span(arguments.begin(), arguments.size()));
}

} // namespace nerim
