// The user's base folders from the environment: only absolute variables count, and a missing
// or relative home never puts the user's files in the working folder.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <core/platform/user_folders.h>

namespace nerim {
namespace {

namespace fs = std::filesystem;

// Saving and restoring both walk this list, so a variable that a test sets without listing it here
// would leak into later tests.
const std::vector<std::string> variables = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                            "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

// Sets the variables for one test and puts the process environment back afterwards.
class UserFolders : public ::testing::Test {
protected:
    // Keeps copies, since setenv may invalidate what getenv returned. A name without an entry in
    // saved_ was unset.
    UserFolders() {
        for (const auto& name : variables) {
            if (const char* value = std::getenv(name.c_str())) {
                saved_[name] = value;
            }
        }
    }
    ~UserFolders() override {
        for (const auto& name : variables) {
            // A variable that was unset is removed again and not set to an empty string, which is
            // a different state for getenv.
            if (auto found = saved_.find(name); found != saved_.end()) {
                ::setenv(name.c_str(), found->second.c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;

    // An empty optional unsets the variable, while an optional holding "" sets it to the empty
    // string.
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    // The home folder in the password entry of the real user id, looked up without regard to HOME.
    static fs::path passwordHome() {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        EXPECT_EQ(::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found), 0);
        // pw_dir points into buffer, so it is copied into a path before the buffer goes. A user
        // without an entry gives result 0 and a null found, and the tests then expect "/".
        return found != nullptr ? fs::path(entry.pw_dir) : fs::path("/");
    }

private:
    std::map<std::string, std::string> saved_;
};

// The five values differ, so a function that reads the wrong variable fails.
TEST_F(UserFolders, AbsoluteVariablesAreTakenAsTheyStand) {
    set("HOME", "/home/someone");
    set("XDG_CONFIG_HOME", "/srv/config");
    set("XDG_DATA_HOME", "/srv/data");
    set("XDG_CACHE_HOME", "/srv/cache");
    set("XDG_RUNTIME_DIR", "/run/user/1234");
    EXPECT_EQ(userHomeFolder(), fs::path("/home/someone"));
    EXPECT_EQ(userConfigFolder(), fs::path("/srv/config"));
    EXPECT_EQ(userDataFolder(), fs::path("/srv/data"));
    EXPECT_EQ(userCachesFolder(), fs::path("/srv/cache"));
    EXPECT_EQ(userRuntimeFolder(), fs::path("/run/user/1234"));
}

TEST_F(UserFolders, RelativeOrEmptyVariablesFallBackUnderTheHome) {
    set("HOME", "/home/someone");
    // Three states go through the same checks: unset, empty and relative. None of them may appear
    // in a result.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"relative/folder"}}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        set("XDG_CONFIG_HOME", value);
        set("XDG_DATA_HOME", value);
        set("XDG_CACHE_HOME", value);
        set("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(userConfigFolder(), fs::path("/home/someone/.config"));
        EXPECT_EQ(userDataFolder(), fs::path("/home/someone/.local/share"));
        EXPECT_EQ(userCachesFolder(), fs::path("/home/someone/.cache"));
        // The runtime folder has no fallback under the home, so the caller gets nothing and must
        // handle that.
        EXPECT_EQ(userRuntimeFolder(), std::nullopt);
    }
}

TEST_F(UserFolders, WithoutAnAbsoluteHomeThePasswordEntryHolds) {
    set("XDG_DATA_HOME", std::nullopt);
    for (const std::optional<std::string>& home :
         {std::optional<std::string>{}, std::optional<std::string>{"relative/home"}}) {
        SCOPED_TRACE(home.value_or("(unset)"));
        set("HOME", home);
        EXPECT_EQ(userHomeFolder(), passwordHome());
        // The data folder is derived from the home here, as XDG_DATA_HOME is unset. Its exact path
        // depends on the machine's password entry, so the check is only that it is absolute.
        EXPECT_TRUE(userDataFolder().is_absolute());
    }
}

} // namespace
} // namespace nerim
