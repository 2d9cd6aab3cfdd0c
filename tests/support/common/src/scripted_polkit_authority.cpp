/*
 * Plays the polkit authority on a private D-Bus daemon and gives each check the next answer from a
 * queue that the test fills. The constructor starts dbus-daemon and, when asked to serve, a thread
 * that connects, exports the object and runs a GLib main loop. Calls arrive on that thread, while
 * the test queues answers, reads what was recorded and ends a held check from its own. One mutex
 * guards the data both sides use, and a condition variable announces startup, held checks and
 * cancellations. The destructor quits the loop and joins the thread before it releases the GLib
 * objects.
 */
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gio/gio.h>

#include <support/scripted_polkit_authority.h>
#include <support/spawned_process.h>

namespace nerim::test {
namespace {

// These are polkit's well-known name and object path, so a client has to be pointed at another bus
// address and nothing else.
constexpr const char* authorityName = "org.freedesktop.PolicyKit1";
constexpr const char* authorityPath = "/org/freedesktop/PolicyKit1/Authority";

// GDBus checks the argument types of incoming calls against this description before it calls the
// handler. The format strings in received() rely on that and must change together with it.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.PolicyKit1.Authority">
    <method name="CheckAuthorization">
      <arg type="(sa{sv})" name="subject" direction="in"/>
      <arg type="s" name="action_id" direction="in"/>
      <arg type="a{ss}" name="details" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="s" name="cancellation_id" direction="in"/>
      <arg type="(bba{ss})" name="result" direction="out"/>
    </method>
    <method name="CancelCheckAuthorization">
      <arg type="s" name="cancellation_id" direction="in"/>
    </method>
  </interface>
</node>)xml";

// A system-type bus for this test alone: anyone may own a name and call anything.
std::string busConfiguration(const std::string& address) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" +
           address +
           R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

using Answer = ScriptedPolkitAuthority::Answer;

// Ends one check and consumes the invocation's reference, so the caller must not use it
// afterwards. The reply starts with the pair (authorized, challenge): allow gives (true, false),
// noAgent gives (false, true), and deny gives (false, false). dismiss also gives (false, false)
// but adds the polkit.dismissed detail. unregisteredAction sends a D-Bus error instead of a
// result.
void answer(GDBusMethodInvocation* invocation, Answer answer) {
    if (answer == Answer::unregisteredAction) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.PolicyKit1.Error.Failed",
            "Action app.nerim-shell.unlock-key is not registered");
        return;
    }
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    if (answer == Answer::dismiss) {
        g_variant_builder_add(&details, "{ss}", "polkit.dismissed", "true");
    }
    const gboolean authorized = answer == Answer::allow ? TRUE : FALSE;
    const gboolean challenge = answer == Answer::noAgent ? TRUE : FALSE;
    // The outer parentheses are the tuple of return values and the inner ones the single result
    // struct. g_variant_new ends the builder, so it needs no clearing.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("((bba{ss}))", authorized, challenge, &details));
}

} // namespace

// Everything the test's thread and the authority's thread share. The serving thread gets a plain
// pointer to it, so it must outlive that thread.
struct ScriptedPolkitAuthority::State {
    std::string address;
    std::optional<SpawnedProcess> bus;

    // Guards the answers, the records, the held check, ready and failure. context and loop are set
    // before the thread starts. connection is written by the thread and read elsewhere only after
    // the join, so neither needs the lock.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Answer> answers;
    std::vector<Check> checks;
    std::vector<std::string> cancellations;
    // A held check keeps the handler's reference: the answer that ends it consumes it.
    GDBusMethodInvocation* held = nullptr;
    // Keeps its old value after the held check ends, so it means something only while held is not
    // null.
    std::string heldID;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;
    // Set on failure as well as on success, since the constructor waits for it. An empty failure
    // text tells the two apart.
    bool ready = false;
    std::string failure;

    // GDBus takes a plain function, so the object comes back through the user data given at
    // registration.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
        static_cast<State*>(data)->received(method, parameters, invocation);
    }

    // Runs on the authority's thread for both methods. A cancellation is recorded and ends the
    // held check if the IDs match. A check is recorded and then answered from the queue or held.
    void received(const std::string& method, GVariant* parameters,
                  GDBusMethodInvocation* invocation) {
        if (method == "CancelCheckAuthorization") {
            const char* id = nullptr;
            // With &s the text is borrowed from parameters and must not be freed.
            g_variant_get(parameters, "(&s)", &id);
            GDBusMethodInvocation* withdrawn = nullptr;
            {
                std::lock_guard lock(mutex);
                cancellations.emplace_back(id);
                if (held != nullptr && heldID == id) {
                    // Taking the invocation out under the lock means that either this cancellation
                    // or answerHeld() ends the check, never both.
                    withdrawn = std::exchange(held, nullptr);
                }
                changed.notify_all();
            }
            if (withdrawn != nullptr) {
                // The withdrawn check gets its error before the cancelling call gets its own
                // reply.
                g_dbus_method_invocation_return_dbus_error(
                    withdrawn, "org.freedesktop.PolicyKit1.Error.Cancelled",
                    "The authentication was cancelled");
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        Check check;
        GVariant* subjectDetails = nullptr;
        GVariant* details = nullptr;
        const char* kind = nullptr;
        const char* action = nullptr;
        const char* cancellation = nullptr;
        // The & strings are borrowed from parameters, while each @ dictionary comes with a
        // reference that is released below. The u format writes 32 bits through the pointer, so
        // the flags field must have that width.
        g_variant_get(parameters, "((&s@a{sv})&s@a{ss}u&s)", &kind, &subjectDetails, &action,
                      &details, &check.flags, &cancellation);
        check.subjectKind = kind;
        check.actionID = action;
        check.cancellationID = cancellation;
        // A subject without a pid of type u leaves check.pid at its initial value.
        g_variant_lookup(subjectDetails, "pid", "u", &check.pid);
        const char* message = nullptr;
        // The message points into details, so it has to be taken before the unref below.
        if (g_variant_lookup(details, "polkit.message", "&s", &message)) {
            check.message = message;
        }
        g_variant_unref(subjectDetails);
        g_variant_unref(details);
        // A check that finds the queue empty is denied.
        Answer next = Answer::deny;
        {
            std::lock_guard lock(mutex);
            // Recording comes before the reply, so a client that has its answer can already find
            // the check in checks().
            checks.push_back(check);
            if (!answers.empty()) {
                next = answers.front();
                answers.pop_front();
            }
            if (next == Answer::hold) {
                // Returning without a reply leaves the caller waiting but frees the loop, which
                // can then receive the cancellation for this very check.
                held = invocation;
                heldID = check.cancellationID;
                changed.notify_all();
                return;
            }
        }
        answer(invocation, next);
    }

    // On the authority's thread: connects, registers the object, takes the name, then serves.
    void serve() {
        // GDBus delivers calls for an object to the context that was the thread's default at
        // registration, so this push must come first.
        g_main_context_push_thread_default(context);
        // Takes ownership of the error and also sets ready. Without that the constructor would
        // wait forever.
        const auto fail = [this](const std::string& what, GError* error) {
            std::lock_guard lock(mutex);
            failure = what + ": " + (error != nullptr ? error->message : "failed");
            if (error != nullptr) {
                g_error_free(error);
            }
            ready = true;
            changed.notify_all();
        };
        GError* error = nullptr;
        // The daemon may still be starting.
        for (int attempt = 0; attempt < 200 && connection == nullptr; ++attempt) {
            // GLib wants a cleared error before each new try. The last one is kept for fail(). At
            // most 199 pauses of 25 ms add up to about 5 seconds.
            if (error != nullptr) {
                g_clear_error(&error);
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            connection = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        }
        if (connection == nullptr) {
            fail("no private bus", error);
            g_main_context_pop_thread_default(context);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        // Only method calls are handled here, and the property handlers stay null.
        static const GDBusInterfaceVTable table{&State::call, nullptr, nullptr, {}};
        const guint registered = g_dbus_connection_register_object(
            connection, authorityPath, node->interfaces[0], &table, this, nullptr, &error);
        // The registration holds its own reference to the interface description.
        g_dbus_node_info_unref(node);
        if (registered == 0) {
            fail("cannot register the authority", error);
            g_main_context_pop_thread_default(context);
            return;
        }
        // The name is requested after the object is registered, so a client that sees the name
        // also finds the object behind it.
        GVariant* owned = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", authorityName, 4U), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
        if (owned == nullptr) {
            fail("cannot own the authority's name", error);
            g_main_context_pop_thread_default(context);
            return;
        }
        g_variant_unref(owned);
        {
            std::lock_guard lock(mutex);
            // Calls that arrive before the loop below runs wait in the context.
            ready = true;
            changed.notify_all();
        }
        g_main_loop_run(loop);
        g_dbus_connection_unregister_object(connection, registered);
        g_main_context_pop_thread_default(context);
    }
};

// Returns once the bus has an authority on it, or throws with the reason. With serve false there
// is a bus without an authority, and the thread, context, loop and connection stay unset.
ScriptedPolkitAuthority::ScriptedPolkitAuthority(const std::filesystem::path& folder, bool serve)
    : state_(std::make_shared<State>()) {
    std::filesystem::create_directories(folder);
    state_->address = "unix:path=" + (folder / "system_bus_socket").string();
    const auto configuration = folder / "system-bus.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(configuration) << busConfiguration(state_->address);
    // With --nofork the daemon stays the process that was spawned, so SpawnedProcess can terminate
    // it by its pid.
    state_->bus.emplace(std::vector<std::string>{"dbus-daemon",
                                                 "--config-file=" + configuration.string(),
                                                 "--nofork", "--nopidfile"},
                        ProcessOutput{folder / "bus.log"});
    if (!state_->bus->started()) {
        throw std::runtime_error("cannot start dbus-daemon");
    }
    if (!serve) {
        // Wait for the socket, so that a call meets the bus and not its absence.
        for (int attempt = 0;
             attempt < 200 && !std::filesystem::exists(folder / "system_bus_socket"); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return;
    }
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    state_->thread = std::thread([state = state_.get()] { state->serve(); });
    std::unique_lock lock(state_->mutex);
    // The predicate also covers a thread that was ready before this wait began.
    state_->changed.wait(lock, [this] { return state_->ready; });
    if (!state_->failure.empty()) {
        const auto failure = state_->failure;
        lock.unlock();
        // A throwing constructor never reaches the destructor, and destroying a joinable
        // std::thread would end the whole program, so the join has to happen here.
        state_->thread.join();
        throw std::runtime_error(failure);
    }
}

// The join comes first: after it no other thread uses the state, so held is read without the lock.
// The null checks cover an object built without serving.
ScriptedPolkitAuthority::~ScriptedPolkitAuthority() {
    if (state_->thread.joinable()) {
        g_main_loop_quit(state_->loop);
        state_->thread.join();
    }
    // A check that was never answered still owns its reference, which is dropped here.
    if (state_->held != nullptr) {
        g_object_unref(state_->held);
    }
    if (state_->connection != nullptr) {
        g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
        g_object_unref(state_->connection);
    }
    if (state_->loop != nullptr) {
        g_main_loop_unref(state_->loop);
    }
    if (state_->context != nullptr) {
        g_main_context_unref(state_->context);
    }
}

// Needs no lock, because the address is set before the thread starts and does not change
// afterwards.
const std::string& ScriptedPolkitAuthority::busAddress() const {
    return state_->address;
}

// Answers are used in the order they were queued, one for each check.
void ScriptedPolkitAuthority::script(Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answers.push_back(answer);
}

// Returns a copy, since the authority's thread may append while the caller reads.
std::vector<ScriptedPolkitAuthority::Check> ScriptedPolkitAuthority::checks() const {
    std::lock_guard lock(state_->mutex);
    return state_->checks;
}

std::vector<std::string> ScriptedPolkitAuthority::cancellations() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancellations;
}

// Returns at once if a check is already held, and false if none is by the limit.
bool ScriptedPolkitAuthority::waitUntilHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [this] { return state_->held != nullptr; });
}

// Does nothing when no check is held, for example after a cancellation took it. The reply is sent
// after the lock is released.
void ScriptedPolkitAuthority::answerHeld(Answer reply) {
    GDBusMethodInvocation* invocation = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        invocation = std::exchange(state_->held, nullptr);
    }
    if (invocation != nullptr) {
        answer(invocation, reply);
    }
}

} // namespace nerim::test
