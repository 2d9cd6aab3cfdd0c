/*
 * Asks the desktop's settings portal over the session bus whether animations are enabled and hands
 * the inverse to the view as its reduce-motion flag. The call is asynchronous: the function
 * returns at once, and the watcher's finished signal later unwraps the reply and sets the flag if
 * the view still exists. With no bus or an error reply the view is left as it was.
 */
#include "reduce_motion_setting.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include <terminal/view/terminal_view.h>

namespace brisel {
namespace {

// The portal wraps the value in one or two variants depending on the call's version.
bool unwrapBool(QVariant value, bool fallback) {
    // A value still wrapped after three rounds is not a bool, so the fallback is returned.
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

} // namespace

void watchReduceMotionSetting(TerminalView* view) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), view); // view-owned
    QPointer<TerminalView> target(view);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, view,
                     [target](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QVariant> reply = *finished;
                         if (!target || reply.isError()) {
                             return;
                         }
                         // Inverted: an answer of false gives setReduceMotion(true), while a reply
                         // that holds no bool counts as animations enabled.
                         target->setReduceMotion(!unwrapBool(reply.value(), true));
                     });
}

} // namespace brisel
