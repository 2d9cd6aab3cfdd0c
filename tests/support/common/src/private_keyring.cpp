/*
 * Starts a shell helper that runs a private bus with a keyring daemon, and points this process at
 * it through the environment. Locking, unlocking and reading item times then go over D-Bus to
 * whatever bus that environment names, so usePrivateKeyring() has to come first. Tests that lock
 * the keyring are run again in a child process, which gets a bus of its own.
 */
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <support/private_keyring.h>
#include <support/run_command.h>

extern char** environ;

namespace nerim::test {
namespace {

// Used twice: the daemon is started with it, and unlockPrivateKeyring() must send the same one.
constexpr const char* keyringPassword = "nerim-throwaway";

// Runs in `sh`: starts the bus and the keyring, prints the bus address, then
// waits for its standard input to close (this process ending) and stops both.
constexpr const char* keyringScript = R"(
dir=$1
mkdir -p "$dir/run" "$dir/data" && chmod 700 "$dir/run"
export XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/data" HOME="$dir"
unset GNOME_KEYRING_CONTROL
dbus-daemon --session --fork --print-address=1 --print-pid=1 > "$dir/bus" || exit 1
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$dir/bus")
printf '%s' "$2" | gnome-keyring-daemon --daemonize --unlock --components=secrets > /dev/null 2>&1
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

// Gives the shell one pipe as standard input and another as standard output, then blocks until the
// shell prints the bus address. The script first polls for the keyring's name, up to 100 times
// with 0.05 s between, so this can take about 5 s.
std::string startKeyring() {
    char pattern[] = "/tmp/nerim-keyring.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps the write end of toChild out of the shell. If the shell held a copy, its
    // `read _` would never see the end of file and the keyring would outlive the tests. The dup2
    // copies on 0 and 1 do not carry the flag.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The "sh" after the script is its $0, so the folder becomes $1 and the password $2.
    const char* argv[] = {"sh", "-c", keyringScript, "sh", pattern, keyringPassword, nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, "sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // With a copy still open here, the read below would hang instead of ending when the shell
    // exits early.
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
    // The static's initializer runs once, even with several threads calling. If it throws, the
    // next call tries again.
    static const std::string address = [] {
        auto started = startKeyring();
        setenv("DBUS_SESSION_BUS_ADDRESS", started.c_str(), 1);
        unsetenv("GNOME_KEYRING_CONTROL");
        return started;
    }();
}

// `gdbus --session` takes its bus from DBUS_SESSION_BUS_ADDRESS; without the private one set, this
// would lock the login collection of the user's own session.
void lockPrivateKeyring() {
    const auto result = runCommand(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
         "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
         "['/org/freedesktop/secrets/collection/login']"});
    // ASSERT_EQ leaves only this function: the test is marked failed, but its body goes on.
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

namespace {

// Drops the one reference that a unique_ptr holds.
struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// One method call of the daemon, failing the test with the daemon's message.
Variant callSecrets(GDBusConnection* bus, const char* interface, const char* method,
                    GVariant* arguments) {
    // The call takes over `arguments` when it is freshly built (floating), so callers do not
    // release it. It waits 10 s at most; a null result has already failed the test.
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method, arguments,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error));
    if (!reply) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

} // namespace

void unlockPrivateKeyring() {
    // The Secret Service's own Unlock asks a prompter, which a headless test has not; the daemon's
    // master-password call takes the password in a plain session of this same connection.
    GError* error = nullptr;
    // The message-bus flag makes GLib introduce itself to the bus with Hello, which a bus demands
    // before it passes on other calls.
    std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    ASSERT_TRUE(bus) << error->message;
    // The "plain" algorithm agrees on no key, so the password can go as bare bytes in the secret
    // below.
    const Variant opened = callSecrets(bus.get(), "org.freedesktop.Secret.Service", "OpenSession",
                                       g_variant_new("(sv)", "plain", g_variant_new_string("")));
    ASSERT_TRUE(opened);
    const char* session = nullptr;
    // "&o" lends a pointer into `opened`, which therefore has to live until the secret is built.
    g_variant_get(opened.get(), "(v&o)", nullptr, &session);
    const std::string password = keyringPassword;
    // The Secret Service's secret structure, (oayays): session, algorithm parameters, value and
    // content type. Its type must match the "@(oayays)" of the call below exactly.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
        "text/plain");
    const Variant unlocked = callSecrets(
        bus.get(), "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret));
    ASSERT_TRUE(unlocked);
}

namespace {

// A property of one item, or nothing (the test failed) when the daemon does not give it.
Variant itemProperty(GDBusConnection* bus, const char* item, const char* name) {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", item, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Item", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error));
    if (!reply) {
        ADD_FAILURE() << name << " of " << item << ": " << error->message;
        g_error_free(error);
        return nullptr;
    }
    GVariant* value = nullptr;
    // "v" unwraps the inner value with a reference of its own, so it outlives the reply.
    g_variant_get(reply.get(), "(v)", &value);
    return Variant(value);
}

} // namespace

std::map<std::string, std::uint64_t> keyringItemTimes(const std::string& service) {
    std::map<std::string, std::uint64_t> times;
    GError* error = nullptr;
    // GLib shares one session-bus connection in the process, so one opened before the address was
    // changed would still lead to the old bus.
    std::unique_ptr<GDBusConnection, GObjectUnref> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return times;
    }
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    // The search matches items that carry at least this pair; their other attributes do not
    // matter.
    g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
    const Variant found = callSecrets(bus.get(), "org.freedesktop.Secret.Service", "SearchItems",
                                      g_variant_new("(a{ss})", &attributes));
    if (!found) {
        return times;
    }
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    // The reply lists unlocked items first and locked ones second. Only the first list is walked,
    // so items in a locked collection give no time. Both iterators are allocated here and freed at
    // the end.
    g_variant_get(found.get(), "(aoao)", &unlocked, &locked);
    const char* item = nullptr;
    while (g_variant_iter_next(unlocked, "&o", &item)) {
        const Variant modified = itemProperty(bus.get(), item, "Modified");
        const Variant itemAttributes = itemProperty(bus.get(), item, "Attributes");
        const char* account = nullptr;
        // Items without an "account" are left out, and of two with the same account the later one
        // in the list stays.
        if (modified && itemAttributes &&
            g_variant_lookup(itemAttributes.get(), "account", "&s", &account)) {
            times[account] = g_variant_get_uint64(modified.get());
        }
    }
    g_variant_iter_free(unlocked);
    g_variant_iter_free(locked);
    return times;
}

// An environment variable tells the two roles apart: the parent sets it for the child, and the
// child finds it on entering the same test body.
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
    // Left set, it would make the next such test in this process take the child's branch and lock
    // the keyring here.
    unsetenv(childVariable);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // The exit status alone is no proof, as GoogleTest can also exit with 0 when the filter
    // matches no test; this line shows that one test ran and passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    return false;
}

} // namespace nerim::test
