
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <support/private_keyring.h>
#include <support/run_command.h>

extern char** environ;

namespace nerim::test {
namespace {

// Runs in `sh`: starts the bus and the keyring, prints the bus address, then
// waits for its standard input to close (this process ending) and stops both.
constexpr const char* keyringScript = R"(
dir=$1
mkdir -p "$dir/run" "$dir/data" && chmod 700 "$dir/run"
export XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/data" HOME="$dir"
unset GNOME_KEYRING_CONTROL
dbus-daemon --session --fork --print-address=1 --print-pid=1 > "$dir/bus" || exit 1
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$dir/bus")
printf 'nerim-throwaway' | gnome-keyring-daemon --daemonize --unlock --components=secrets > /dev/null 2>&1
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.05
done
echo "$DBUS_SESSION_BUS_ADDRESS"
read _
kill $(sed -n 2p "$dir/bus") 2>/dev/null
sleep 0.2
rm -rf "$dir"
)";

std::string startKeyring() {
    char pattern[] = "/tmp/nerim-keyring.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const char* argv[] = {"sh", "-c", keyringScript, "sh", pattern, nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, "sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        throw std::runtime_error("cannot start the keyring");
    }
    // The write end stays open for the life of the process; its closing stops the keyring.
    std::string address;
    char c;
    while (read(fromChild[0], &c, 1) == 1 && c != '\n') {
        address += c;
    }
    close(fromChild[0]);
    if (address.empty()) {
        throw std::runtime_error("the private keyring did not start");
    }
    return address;
}

} // namespace

void usePrivateKeyring() {
    static const std::string address = [] {
        auto started = startKeyring();
        setenv("DBUS_SESSION_BUS_ADDRESS", started.c_str(), 1);
        unsetenv("GNOME_KEYRING_CONTROL");
        return started;
    }();
}

void lockPrivateKeyring() {
    const auto result = runCommand(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
         "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
         "['/org/freedesktop/secrets/collection/login']"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

bool inPrivateKeyringProcess() {
    constexpr const char* childVariable = "NERIM_PRIVATE_KEYRING_CHILD";
    if (std::getenv(childVariable) != nullptr) {
        usePrivateKeyring();
        return true;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    setenv(childVariable, "1", 1);
    const auto child = runCommand({"/proc/self/exe", "--gtest_filter=" + name});
    unsetenv(childVariable);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    return false;
}

} // namespace nerim::test
