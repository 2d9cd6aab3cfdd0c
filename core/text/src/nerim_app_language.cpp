/*
 * Maps the language choice to its stored text and back, and to a locale identifier. Reading back
 * compares with rawValue, so both directions share one set of strings.
 */
#include <core/text/nerim_app_language.h>

namespace nerim {

std::string_view rawValue(NerimAppLanguage language) {
    switch (language) {
    case NerimAppLanguage::english:
        return "en";
    case NerimAppLanguage::simplifiedChinese:
        return "zh-Hans";
    case NerimAppLanguage::system:
        break;
    }
    return "system";
}

std::optional<NerimAppLanguage> appLanguageFromRawValue(std::string_view raw) {
    for (auto language : allAppLanguages) {
        if (rawValue(language) == raw) {
            return language;
        }
    }
    return std::nullopt;
}

std::string_view localeIdentifier(NerimAppLanguage language, NerimAppLanguage systemLanguage) {
    if (language == NerimAppLanguage::system) {
        // Expects a resolved system language; passing `system` here too would end in "en_US".
        language = systemLanguage;
    }
    return language == NerimAppLanguage::simplifiedChinese ? "zh_Hans_CN" : "en_US";
}

} // namespace nerim
