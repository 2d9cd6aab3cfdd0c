/*
 * Queues work for the application object's thread, where the event loop runs it later.
 */
#include <QCoreApplication>
#include <QMetaObject>

#include <terminal/view/qt_event_loop_executor.h>

namespace brisel {

void QtEventLoopExecutor::post(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace brisel
