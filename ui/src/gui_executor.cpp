#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <cassert>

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
    // Destroying the receiver drops its pending wake events; queued work goes with pending_.
    receiver_.reset();
    std::deque<detail::GuiWork> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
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
