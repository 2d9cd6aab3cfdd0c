#pragma once

#include <functional>
#include <vector>

#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>

namespace nerim {

// The user's interface-language choice, kept under "nerim.app-language.v1". Construction reads
// the stored value ("en", "zh-Hans"; anything else, or nothing, is `system`) and writes nothing;
// every assignment, also one that changes nothing, stores it: the raw value, or the key removed
// for `system`. Observers are called before each change.
// Owning thread: the GUI thread (the views use it).
class NerimLanguagePreferences {
public:
    using Observer = std::function<void(NerimAppLanguage newLanguage)>;

    NerimLanguagePreferences(UserDefaults& defaults, const NerimLocalization& localization);

    NerimAppLanguage language() const { return language_; }
    // Throws std::system_error when the defaults cannot be written (the language still changes
    // for this run).
    void setLanguage(NerimAppLanguage language);
    // "en_US" or "zh_Hans_CN" of the current choice.
    std::string_view locale() const;

    void observe(Observer observer) { observers_.push_back(std::move(observer)); }

private:
    UserDefaults& defaults_;
    const NerimLocalization& localization_;
    NerimAppLanguage language_;
    std::vector<Observer> observers_;
};

} // namespace nerim
