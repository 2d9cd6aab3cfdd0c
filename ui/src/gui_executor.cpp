#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <cassert>

#include <core/platform/pending_waiters.h>
#include <ui/gui_executor.h>

namespace nerim {
namespace {

QEvent::Type wakeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

// Receives the wake-up events on the GUI thread.
class GuiContext::Receiver final : public QObject {
public:
    explicit Receiver(GuiContext& context) : context_(context) {}

    bool event(QEvent* event) override {
        if (event->type() == wakeEventType()) {
            context_.runPending();
            return true;
        }
        return QObject::event(event);
    }

private:
    GuiContext& context_;
};

GuiContext::GuiContext()
    : guiThread_(std::this_thread::get_id()), receiver_(std::make_unique<Receiver>(*this)) {
    assert(QCoreApplication::instance() != nullptr);
}

GuiContext::~GuiContext() {
    assert(isGuiThread());
    // The waits and the services first, while the queue still takes work: destroying a
    // coroutine that still waits for a result from elsewhere posts its unwinding here.
    abandonPendingWaits(*this);
    shutdown();
    // Destroying the receiver drops its pending wake events. Dropping queued work may queue
    // more (a dropped coroutine's unwinding), so the queue is emptied until it stays empty.
    receiver_.reset();
    for (;;) {
        std::deque<detail::GuiWork> dropped;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                break;
            }
            dropped.swap(pending_);
        }
    }
}

void GuiContext::post(detail::GuiWork work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
        if (!wakeQueued_) {
            wakeQueued_ = true;
            wake = true;
        }
    }
    if (wake) {
        // Qt takes ownership of the event.
        QCoreApplication::postEvent(receiver_.get(),
                                    std::make_unique<QEvent>(wakeEventType()).release());
    }
}

bool GuiContext::isIdle() {
    if (outstanding_->load(std::memory_order_acquire) != 0) {
        return false;
    }
    std::lock_guard lock(mutex_);
    return pending_.empty();
}

bool GuiContext::runUntilIdle(std::chrono::milliseconds limit) {
    assert(isGuiThread());
    const QDeadlineTimer deadline(limit);
    // Work can end on another thread without posting anything here (an operation's last
    // tracked executor released on a core thread): a short beat wakes the loop to look.
    QTimer beat;
    beat.start(std::chrono::milliseconds(5));
    while (!isIdle()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void GuiContext::runPending() {
    std::deque<detail::GuiWork> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(pending_);
        wakeQueued_ = false;
    }
    for (auto& work : batch) {
        work();
    }
}

} // namespace nerim
