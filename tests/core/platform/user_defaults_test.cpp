/*
 * Checks UserDefaults against a real file in a fresh temporary folder, so that permissions,
 * leftovers and raw bytes can be read from disk. The fixture hands out a path whose parent folder
 * does not exist yet. A test opens a store on that path, changes it, and then lets a second store
 * or a plain read of the file tell what was written. Two tests put more than one writer on the
 * same file, once as forked processes and once as two stores in one process. The path test stands
 * apart and needs only the environment.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <core/platform/user_defaults.h>

namespace nerim {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the string must be writable, and afterwards it
        // holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "nerim-defaults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The nerim-shell folder is left out here: the first test expects the store to create it,
        // with mode 0700.
        file_ = root_ / "nerim-shell" / "defaults.json";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Gives an empty string when the file cannot be opened.
    std::string fileText() const {
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path root_;
    fs::path file_;
};

TEST_F(UserDefaultsTest, KeepsJsonValuesPerKeyInAPrivateFile) {
    {
        // The scope destroys this store before the checks below, which then see the disk and not
        // its memory.
        UserDefaults defaults(file_);
        EXPECT_FALSE(defaults.value("nerim.hosts.v1"));
        defaults.setValue("nerim.hosts.v1", nlohmann::json::array({{{"name", "lab"}}}));
        defaults.setValue("nerim.app-language.v1", "en");
        defaults.setValue("gone", true);
        defaults.removeValue("gone");
    }
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    UserDefaults reopened(file_);
    EXPECT_EQ(reopened.value("nerim.hosts.v1")->at(0).at("name"), "lab");
    EXPECT_EQ(reopened.decoded<std::string>("nerim.app-language.v1"), "en");
    EXPECT_FALSE(reopened.value("gone"));
    // A value of another shape reads as empty.
    EXPECT_FALSE(reopened.decoded<int>("nerim.app-language.v1"));
}

TEST_F(UserDefaultsTest, ACorruptFileReadsAsEmptyAndIsNotOverwrittenByReading) {
    fs::create_directories(file_.parent_path());
    const std::string corrupt = "{\"nerim.hosts.v1\": [tru";
    // The unnamed stream is flushed and closed at the end of this statement, before the store
    // opens the file.
    std::ofstream(file_) << corrupt;
    {
        UserDefaults defaults(file_);
        EXPECT_FALSE(defaults.value("nerim.hosts.v1"));
    }
    EXPECT_EQ(fileText(), corrupt);

    // The first change keeps the undecodable bytes aside before it writes a new file.
    UserDefaults defaults(file_);
    defaults.setValue("nerim.app-language.v1", "zh");
    std::ifstream kept(file_.string() + ".corrupt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()),
              corrupt);
    EXPECT_EQ(UserDefaults(file_).decoded<std::string>("nerim.app-language.v1"), "zh");
}

TEST_F(UserDefaultsTest, TwoProcessesWritingAlternatelyLoseNoKey) {
    constexpr int keysPerProcess = 60;
    auto writer = [&](const std::string& prefix) {
        // Each process opened the store before the other wrote anything.
        UserDefaults defaults(file_);
        // The prefixes keep the keys apart, a.0 to a.59 and b.0 to b.59, so a missing key means
        // that one process wrote over the other's work.
        for (int i = 0; i < keysPerProcess; ++i) {
            defaults.setValue(prefix + std::to_string(i), i);
        }
    };
    fs::create_directories(file_.parent_path());
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // The child has to leave through _exit on both paths. Returning would run the rest of
            // the test and TearDown in the child, which removes the folder the other process still
            // writes to.
            try {
                writer(child == 0 ? "a." : "b.");
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit code has a meaning only after a normal exit, so a child killed by a signal
        // fails here too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto text = fileText();
    ASSERT_TRUE(nlohmann::json::accept(text)) << "torn file: " << text;
    UserDefaults merged(file_);
    for (int i = 0; i < keysPerProcess; ++i) {
        EXPECT_EQ(merged.decoded<int>("a." + std::to_string(i)), i);
        EXPECT_EQ(merged.decoded<int>("b." + std::to_string(i)), i);
    }
    // No temporary file is left behind.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "defaults.json" || name == "defaults.json.lock") << name;
        ++entries;
    }
    EXPECT_EQ(entries, 2);
}

TEST(UserDefaultsPathTest, LivesInTheConfigFolderOfTheUser) {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because setenv may invalidate the pointer; below, previous only tells
    // whether the variable was set.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CONFIG_HOME", "/home/someone/.cfg", 1);
    EXPECT_EQ(UserDefaults::standardPath(),
              fs::path("/home/someone/.cfg/nerim-shell/defaults.json"));
    if (previous) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(UserDefaultsTest, SetIfAbsentKeepsWhatAnotherStoreWroteFirst) {
    // Two stores opened before either wrote: the second must not trust its stale memory.
    UserDefaults first(file_);
    UserDefaults second(file_);
    EXPECT_EQ(first.setValueIfAbsent("nerim.ssh-known-host.v1.alpha:22", "ssh-ed25519 AAAA"),
              "ssh-ed25519 AAAA");
    // The return value is the one that holds after the call: the second store offers BBBB and gets
    // AAAA back.
    EXPECT_EQ(second.setValueIfAbsent("nerim.ssh-known-host.v1.alpha:22", "ssh-ed25519 BBBB"),
              "ssh-ed25519 AAAA");
    EXPECT_EQ(second.decoded<std::string>("nerim.ssh-known-host.v1.alpha:22"), "ssh-ed25519 AAAA");
    // An empty string is a value like any other.
    first.setValue("nerim.ssh-known-host.v1.beta:22", "");
    EXPECT_EQ(second.setValueIfAbsent("nerim.ssh-known-host.v1.beta:22", "ssh-ed25519 CCCC"), "");
    EXPECT_EQ(UserDefaults(file_).decoded<std::string>("nerim.ssh-known-host.v1.alpha:22"),
              "ssh-ed25519 AAAA");
}

} // namespace
} // namespace nerim
