// polkit's CheckAuthorization for this process and the project's action:
// org.freedesktop.PolicyKit1.Authority on the system bus.
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string_view>

#include <asio/this_coro.hpp>
#include <gio/gio.h>
#include <unistd.h>

#include <core/identity/nerim_keychain_error.h>
#include <core/identity/polkit_user_presence_gate.h>
#include <core/platform/cancellation.h>
#include <core/platform/one_shot_continuation.h>
#include <core/platform/task.h>

#include "cancellation_check.h"
#include "glib_handles.h"

namespace nerim {
namespace {

constexpr std::uint32_t allowUserInteraction = 1;
constexpr int callTimeoutMilliseconds = G_MAXINT; // the user may take their time at the prompt

using identity_detail::ErrorHandle;
using Connection = identity_detail::ConnectionHandle;
using Cancellable = std::shared_ptr<GCancellable>;
using Variant = identity_detail::VariantHandle;

enum class Verdict {
    confirmed,
    refused,
    dismissed,
    noAuthority,
    noAgent,
    actionNotRegistered,
    unavailable,
    cancelled,
};

// Field 22 of /proc/self/stat: what polkit needs to tell this process from a
// later one with the same pid.
std::uint64_t processStartTime() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) {
            return std::stoull(field);
        }
    }
    return 0;
}

Connection connectTo(const std::optional<std::string>& address, GCancellable* cancellable) {
    GError* raw = nullptr;
    GDBusConnection* connection =
        address
            ? g_dbus_connection_new_for_address_sync(
                  address->c_str(),
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, cancellable, &raw)
            : g_bus_get_sync(G_BUS_TYPE_SYSTEM, cancellable, &raw);
    ErrorHandle error(raw);
    return Connection(connection);
}

GVariant* subject() {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&details, "{sv}", "pid",
                          g_variant_new_uint32(static_cast<guint32>(getpid())));
    g_variant_builder_add(&details, "{sv}", "start-time", g_variant_new_uint64(processStartTime()));
    g_variant_builder_add(&details, "{sv}", "uid",
                          g_variant_new_int32(static_cast<gint32>(getuid())));
    return g_variant_new("(sa{sv})", "unix-process", &details);
}

// What a failed call says of the authority: not on the bus (or no bus), the action not
// installed, or a failure of its own.
Verdict failedCall(const GError* error) {
    if (error == nullptr) {
        return Verdict::unavailable;
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            return Verdict::noAuthority;
        default:
            break;
        }
    }
    if (g_dbus_error_is_remote_error(error)) {
        const std::unique_ptr<gchar, decltype(&g_free)> name(g_dbus_error_get_remote_error(error),
                                                             g_free);
        // polkit names no error of its own for this: its text ("Action ... is not registered")
        // is what tells it apart.
        if (std::string_view(name.get()) == "org.freedesktop.PolicyKit1.Error.Failed" &&
            std::string_view(error->message).find("not registered") != std::string_view::npos) {
            return Verdict::actionNotRegistered;
        }
    }
    return Verdict::unavailable;
}

Verdict checkAuthorization(const std::optional<std::string>& address, const std::string& reason,
                           const std::string& cancellationID, GCancellable* cancellable) {
    const Connection connection = connectTo(address, cancellable);
    if (!connection) {
        // No bus at all: nothing can answer.
        return g_cancellable_is_cancelled(cancellable) ? Verdict::cancelled : Verdict::noAuthority;
    }
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    if (!reason.empty()) {
        g_variant_builder_add(&details, "{ss}", "polkit.message", reason.c_str());
    }
    GError* raw = nullptr;
    const Variant reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
        "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization",
        g_variant_new("(@(sa{sv})sa{ss}us)", subject(),
                      std::string(PolkitUserPresenceGate::actionID).c_str(), &details,
                      allowUserInteraction, cancellationID.c_str()),
        G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMilliseconds, cancellable,
        &raw));
    const ErrorHandle error(raw);
    if (!reply) {
        if (g_cancellable_is_cancelled(cancellable)) {
            // Withdraw the prompt as well; the agent closes its dialog.
            g_dbus_connection_call_sync(
                connection.get(), "org.freedesktop.PolicyKit1",
                "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority",
                "CancelCheckAuthorization", g_variant_new("(s)", cancellationID.c_str()), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            return Verdict::cancelled;
        }
        return failedCall(error.get());
    }
    gboolean authorized = FALSE;
    gboolean challenge = FALSE;
    GVariant* resultDetails = nullptr;
    g_variant_get(reply.get(), "((bb@a{ss}))", &authorized, &challenge, &resultDetails);
    const Variant ownedDetails(resultDetails);
    if (authorized) {
        return Verdict::confirmed;
    }
    const char* dismissed = nullptr;
    if (g_variant_lookup(resultDetails, "polkit.dismissed", "&s", &dismissed)) {
        return Verdict::dismissed;
    }
    // Interaction was allowed, so a challenge that stayed unanswered means that no
    // authentication agent is registered for this session.
    return challenge ? Verdict::noAgent : Verdict::refused;
}

} // namespace

PolkitUserPresenceGate::PolkitUserPresenceGate(std::shared_ptr<BlockingPool> pool,
                                               std::optional<std::string> busAddress)
    : pool_(std::move(pool)), busAddress_(std::move(busAddress)) {}

asio::awaitable<void> PolkitUserPresenceGate::confirmPresence(std::string reason) {
    identity_detail::throwIfCancelled(co_await asio::this_coro::cancellation_state);
    const Cancellable cancellable(g_cancellable_new(), g_object_unref);
    const std::string cancellationID =
        "nerim-" + std::to_string(getpid()) + "-" +
        std::to_string(reinterpret_cast<std::uintptr_t>(cancellable.get()));
    auto verdict = OneShotContinuation<Verdict>::make();
    // The blocking call runs in a task of its own, so that cancelling the awaiter can cancel the
    // call while the awaiter still waits for its end.
    // Lambdas are named before they reach a co_await expression: GCC 12 destroys a lambda
    // argument of such an expression twice.
    auto body = [pool = pool_, address = busAddress_, reason = std::move(reason), cancellationID,
                 cancellable, verdict]() -> asio::awaitable<void> {
        try {
            auto ask = [&] {
                return checkAuthorization(address, reason, cancellationID, cancellable.get());
            };
            verdict->resume(co_await pool->run(std::move(ask)));
        } catch (...) {
            verdict->fail(std::current_exception());
        }
    };
    const auto executor = co_await asio::this_coro::executor;
    Task<void>::spawn(executor, std::move(body));
    std::function<void()> withdraw = [cancellable] { g_cancellable_cancel(cancellable.get()); };
    auto outcome =
        co_await verdict->awaitOutcome(AwaiterCancellation::runActionOnly, std::move(withdraw));
    using Kind = NerimKeychainError::Kind;
    switch (std::move(outcome).take()) {
    case Verdict::confirmed:
        co_return;
    case Verdict::refused:
        throw NerimKeychainError(Kind::authenticationFailed);
    case Verdict::noAuthority:
        throw NerimKeychainError(Kind::polkitAuthorityMissing);
    case Verdict::noAgent:
        throw NerimKeychainError(Kind::polkitAgentMissing);
    case Verdict::actionNotRegistered:
        throw NerimKeychainError(Kind::polkitActionMissing);
    case Verdict::unavailable:
        throw NerimKeychainError(Kind::authenticationUnavailable);
    case Verdict::dismissed:
        // The user closed the prompt: they chose not to go on, as with a cancel.
    case Verdict::cancelled:
        throw CancellationError();
    }
}

} // namespace nerim
