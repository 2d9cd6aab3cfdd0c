#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace nerim {

// The interface language the user chose; `system` follows the system's preferred language.
enum class NerimAppLanguage { system, english, simplifiedChinese };

inline constexpr std::array allAppLanguages{NerimAppLanguage::system, NerimAppLanguage::english,
                                            NerimAppLanguage::simplifiedChinese};

// "system", "en", "zh-Hans".
std::string_view rawValue(NerimAppLanguage language);
// Exactly the three raw values, case-sensitive; nothing for any other string.
std::optional<NerimAppLanguage> appLanguageFromRawValue(std::string_view raw);

// "en_US" or "zh_Hans_CN"; `system` resolves through the given system language first.
std::string_view localeIdentifier(NerimAppLanguage language, NerimAppLanguage systemLanguage);

} // namespace nerim
