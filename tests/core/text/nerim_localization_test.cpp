/*
 * Checks how the display language is chosen and how texts are looked up in it. NerimLocalization
 * uses the choice stored under "nerim.app-language.v1" and falls back to the preferred system
 * language, which the tests inject as a function. NerimLanguagePreferences reads and changes that
 * same stored value, so both must share one UserDefaults. The last group checks
 * environmentPreferredLanguage, which derives the system language from environment variables.
 */
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <core/text/nerim_language_preferences.h>
#include <core/text/nerim_localization.h>
#include <support/temporary_folder.h>

namespace nerim {
namespace {

// Keys are the Chinese texts themselves. A lookup in Chinese therefore returns its key, and a
// result that differs from the key shows that the English translation was used.
constexpr const char* translatedKey = "连接失败";
constexpr const char* untranslatedKey = "这条文本没有英文翻译";

class LocalizationTest : public ::testing::Test {
protected:
    // The path behind defaults_. Opening a second UserDefaults on it shows what has reached the
    // disk, not just what defaults_ holds in memory.
    std::filesystem::path defaultsFile() const { return folder_.path() / "defaults.json"; }
    // The lookup with the given first preferred system language.
    NerimLocalization localization(std::string preferred) {
        // The lambda takes its own copy of the string, since the parameter is gone once this
        // function returns.
        return NerimLocalization(defaults_, [preferred] { return preferred; });
    }

    // Must stay above defaults_: members are built in declaration order, and defaults_ needs the
    // folder's path. Destruction runs the other way, so the folder outlives the store.
    test::TemporaryFolder folder_;
    UserDefaults defaults_{folder_.path() / "defaults.json"};
};

struct SystemLanguageCase {
    const char* name;
    const char* preferred;
    NerimAppLanguage expected;

    // Case names in test output, not the bytes of the value.
    friend void PrintTo(const SystemLanguageCase& c, std::ostream* out) { *out << c.name; }
};

// LocalizationTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class SystemLanguageTest : public LocalizationTest,
                           public ::testing::WithParamInterface<SystemLanguageCase> {};

TEST_P(SystemLanguageTest, ChineseOnlyForZhInAnyCase) {
    EXPECT_EQ(localization(GetParam().preferred).systemLanguage(), GetParam().expected);
}

// The language part decides, whatever the region, script, codeset or letter case. Traditional
// Chinese tags also map to simplifiedChinese, and an empty preference counts as English.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemLanguageTest,
    ::testing::Values(
        SystemLanguageCase{"TraditionalTaiwan", "zh_TW", NerimAppLanguage::simplifiedChinese},
        SystemLanguageCase{"HantTW", "zh-Hant-TW", NerimAppLanguage::simplifiedChinese},
        SystemLanguageCase{"UpperCase", "ZH", NerimAppLanguage::simplifiedChinese},
        SystemLanguageCase{"WithCodeset", "zh_CN.UTF-8", NerimAppLanguage::simplifiedChinese},
        SystemLanguageCase{"British", "en_GB.UTF-8", NerimAppLanguage::english},
        SystemLanguageCase{"German", "de", NerimAppLanguage::english},
        SystemLanguageCase{"Japanese", "ja_JP", NerimAppLanguage::english},
        SystemLanguageCase{"None", "", NerimAppLanguage::english}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalizationTest, StoredChoiceWinsOverTheSystemAndIsReadOnEveryCall) {
    // Created once, before anything is stored. The later changes must show up in this same object,
    // so the choice cannot be cached at construction.
    auto lookup = localization("zh_CN");
    EXPECT_EQ(lookup.text(translatedKey), translatedKey);
    defaults_.setValue("nerim.app-language.v1", "en");
    EXPECT_EQ(lookup.text(translatedKey), "Connection failed");
    defaults_.setValue("nerim.app-language.v1", "zh-Hans");
    EXPECT_EQ(lookup.text(translatedKey), translatedKey);
}

TEST_F(LocalizationTest, UnknownOrSystemStoredValuesFollowTheSystem) {
    // An unsupported language, the word for no choice, and a number where a string is expected:
    // none may throw or pin a language.
    for (const auto& stored : {nlohmann::json("fr"), nlohmann::json("system"), nlohmann::json(3)}) {
        defaults_.setValue("nerim.app-language.v1", stored);
        EXPECT_EQ(localization("zh_TW").text(translatedKey), translatedKey) << stored;
        EXPECT_EQ(localization("en_US").text(translatedKey), "Connection failed") << stored;
    }
}

TEST_F(LocalizationTest, KeyWithoutTranslationComesBackUnchanged) {
    defaults_.setValue("nerim.app-language.v1", "en");
    EXPECT_EQ(localization("en").text(untranslatedKey), untranslatedKey);
    // The text has no placeholder, so the surplus argument is ignored.
    EXPECT_EQ(localization("en").format(untranslatedKey, {1}), untranslatedKey);
}

TEST_F(LocalizationTest, FormatFillsTheTranslatedTextInBothLanguages) {
    auto lookup = localization("en");
    // The translation is fetched first and then filled, so the placeholder has to exist in both
    // languages. The number appears without a thousands separator.
    EXPECT_EQ(lookup.format("正在重连（第 %lld 次）", {std::int64_t{1234}}),
              "Reconnecting (attempt 1234)");
    defaults_.setValue("nerim.app-language.v1", "zh-Hans");
    EXPECT_EQ(lookup.format("正在重连（第 %lld 次）", {std::int64_t{1234}}),
              "正在重连（第 1234 次）");
}

TEST_F(LocalizationTest, PreferencesReadTheStoreAndWriteOnlyWhenAssigned) {
    auto lookup = localization("zh_CN");
    defaults_.setValue("nerim.app-language.v1", "system");
    {
        NerimLanguagePreferences preferences(defaults_, lookup);
        EXPECT_EQ(preferences.language(), NerimAppLanguage::system);
        // With the choice left to the system, the locale follows the language the lookup resolves,
        // here from zh_CN.
        EXPECT_EQ(preferences.locale(), "zh_Hans_CN");
        // Reading does not rewrite the hand-written "system".
        UserDefaults reread(defaultsFile());
        EXPECT_EQ(reread.value("nerim.app-language.v1"), nlohmann::json("system"));

        std::optional<NerimAppLanguage> seen;
        // Registering does not call the observer; the assignment below does, and before
        // setLanguage returns, as the next check needs the value at once.
        preferences.observe([&](NerimAppLanguage next) { seen = next; });
        preferences.setLanguage(NerimAppLanguage::english);
        EXPECT_EQ(seen, NerimAppLanguage::english);
        // A newly opened store already sees the value, so setLanguage has written the file by the
        // time it returns.
        EXPECT_EQ(UserDefaults(defaultsFile()).value("nerim.app-language.v1"),
                  nlohmann::json("en"));
        EXPECT_EQ(preferences.locale(), "en_US");
        EXPECT_EQ(lookup.text(translatedKey), "Connection failed");

        // Going back to the system removes the entry instead of storing the word "system".
        preferences.setLanguage(NerimAppLanguage::system);
        EXPECT_FALSE(UserDefaults(defaultsFile()).value("nerim.app-language.v1"));
    }
    // The preferences are built anew after each store change, so these checks cover what is read
    // at construction.
    defaults_.setValue("nerim.app-language.v1", "fr");
    EXPECT_EQ(NerimLanguagePreferences(defaults_, lookup).language(), NerimAppLanguage::system);
    defaults_.setValue("nerim.app-language.v1", "zh-Hans");
    EXPECT_EQ(NerimLanguagePreferences(defaults_, lookup).language(),
              NerimAppLanguage::simplifiedChinese);
}

// The environment is process-wide: each case sets and restores what it reads.
class EnvironmentLanguageTest : public ::testing::Test {
protected:
    static constexpr std::array names{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // Saves and then clears the variables, so a test starts from an empty environment whatever the
    // machine has set. An unset variable is kept as nullopt, apart from one set to an empty
    // string, and the value is copied before unsetenv can invalidate the pointer.
    void SetUp() override {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                // The last argument makes setenv overwrite whatever the test left behind.
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(EnvironmentLanguageTest, FirstEntryOfLanguageThenTheLocaleVariables) {
    // The variables pile up through this test, each new one outranking those before it: LANG, then
    // LC_MESSAGES, LC_ALL and LANGUAGE. With none set the result is empty; the C and POSIX locales
    // read as "en".
    EXPECT_EQ(environmentPreferredLanguage(), "");
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(environmentPreferredLanguage(), "en");
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(environmentPreferredLanguage(), "de_DE.UTF-8");
    setenv("LC_MESSAGES", "POSIX", 1);
    EXPECT_EQ(environmentPreferredLanguage(), "en");
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    EXPECT_EQ(environmentPreferredLanguage(), "zh_CN.UTF-8");
    // LANGUAGE is a colon-separated list, and its first entry is taken.
    setenv("LANGUAGE", "zh_TW:en", 1);
    EXPECT_EQ(environmentPreferredLanguage(), "zh_TW");
    // An empty LANGUAGE counts as unset, so LC_ALL, still set from above, decides again.
    setenv("LANGUAGE", "", 1);
    EXPECT_EQ(environmentPreferredLanguage(), "zh_CN.UTF-8");
}

TEST_F(EnvironmentLanguageTest, LanguageListStartingWithTraditionalChineseShowsChinese) {
    setenv("LANGUAGE", "zh_TW:en", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    test::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    // Without a second argument the lookup asks the environment, where LANGUAGE outranks the
    // English LANG.
    NerimLocalization lookup(defaults);
    EXPECT_EQ(lookup.systemLanguage(), NerimAppLanguage::simplifiedChinese);
    EXPECT_EQ(lookup.text(translatedKey), translatedKey);
}

} // namespace
} // namespace nerim
