#pragma once

#include <QMetaObject>
#include <QObject>
#include <utility>

namespace nerim {

// Runs `action` on a later turn of the GUI event loop, once however often it is asked for before
// then: observers are told before a change, so a view reads the state once the change is done.
// `queued` is the caller's flag, living as long as `context`; nothing runs once `context` is gone.
template <class Action>
void nerimQueueOnce(QObject* context, bool& queued, Action action) {
    if (queued) {
        return;
    }
    queued = true;
    QMetaObject::invokeMethod(
        context,
        [&queued, action = std::move(action)] {
            queued = false;
            action();
        },
        Qt::QueuedConnection);
}

} // namespace nerim
