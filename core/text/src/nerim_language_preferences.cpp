/*
 * Keeps the language choice in memory and mirrors it in the user defaults. locale() resolves
 * `system` anew on each call, so it can follow a changed system language.
 */
#include <core/text/nerim_language_preferences.h>

namespace nerim {
namespace {

NerimAppLanguage storedLanguage(const UserDefaults& defaults) {
    auto raw = defaults.decoded<std::string>(std::string(appLanguageDefaultsKey));
    if (!raw) {
        return NerimAppLanguage::system;
    }
    return appLanguageFromRawValue(*raw).value_or(NerimAppLanguage::system);
}

} // namespace

NerimLanguagePreferences::NerimLanguagePreferences(UserDefaults& defaults,
                                                   const NerimLocalization& localization)
    : defaults_(defaults), localization_(localization), language_(storedLanguage(defaults)) {}

void NerimLanguagePreferences::setLanguage(NerimAppLanguage language) {
    // Observers run while language() still returns the old value. One that throws stops the change
    // before anything is stored, and none may call observe(), since growing the vector would
    // invalidate this loop.
    for (const auto& observer : observers_) {
        observer(language);
    }
    language_ = language;
    const std::string key(appLanguageDefaultsKey);
    if (language == NerimAppLanguage::system) {
        defaults_.removeValue(key);
    } else {
        defaults_.setValue(key, std::string(rawValue(language)));
    }
}

std::string_view NerimLanguagePreferences::locale() const {
    return localeIdentifier(language_, localization_.systemLanguage());
}

} // namespace nerim
