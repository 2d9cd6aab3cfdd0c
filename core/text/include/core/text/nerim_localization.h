#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <core/platform/user_defaults.h>
#include <core/text/nerim_app_language.h>
#include <core/text/text_format.h>

namespace nerim {

// The user-defaults key of the interface language: "en" or "zh-Hans", absent for `system`.
inline constexpr std::string_view appLanguageDefaultsKey = "nerim.app-language.v1";

// The first of the user's preferred languages as the environment gives it: the first entry of
// LANGUAGE, else LC_ALL, LC_MESSAGES, LANG; "C" and "POSIX" read as "en"; empty when none is set.
std::string environmentPreferredLanguage();

// The English table compiled from data/localization/en.json: Chinese key -> English text.
const std::map<std::string, std::string, std::less<>>& englishTexts();

// Looks up user texts. A key is the text's Chinese wording; the result is the text in the
// effective language: the stored choice under "nerim.app-language.v1" when it is "en" or
// "zh-Hans", read afresh on every call so that a change applies to the next lookup, else the
// system language. A key without a translation (every key in Chinese) comes back unchanged.
// Thread safety: immutable apart from the defaults it reads, which are lock-guarded; any
// thread may call it (actors build error descriptions with it).
class NerimLocalization {
public:
    using PreferredLanguage = std::function<std::string()>;

    // The system language comes from `preferredLanguage` (tests pass their own).
    explicit NerimLocalization(const UserDefaults& defaults,
                               PreferredLanguage preferredLanguage = environmentPreferredLanguage);

    std::string text(std::string_view key) const;
    // text(key) with its placeholders filled; integers are never grouped.
    std::string format(std::string_view key, std::initializer_list<FormatArgument> arguments) const;

    // `english` or `simplifiedChinese`: a first preferred language beginning with "zh" in any
    // letter case is Chinese, anything else (or none) English.
    NerimAppLanguage systemLanguage() const;
    // The language texts are shown in now (never `system`).
    NerimAppLanguage effectiveLanguage() const;
    const UserDefaults& defaults() const { return defaults_; }

private:
    const UserDefaults& defaults_;
    PreferredLanguage preferredLanguage_;
};

} // namespace nerim
