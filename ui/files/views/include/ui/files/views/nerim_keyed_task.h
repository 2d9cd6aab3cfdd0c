#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <core/platform/task.h>

namespace nerim {

// Background work of a view tied to an identity value: update() with the same key keeps the
// running task, a different key cancels it and starts a new one, and cancel() or the end of
// the holder cancels it. Owning thread: the view's (the GUI thread).
template <class Key>
class NerimKeyedTask {
public:
    NerimKeyedTask() = default;
    NerimKeyedTask(const NerimKeyedTask&) = delete;
    NerimKeyedTask& operator=(const NerimKeyedTask&) = delete;
    ~NerimKeyedTask() { cancel(); }

    // `start` makes the task for `key`; it is called only when the key changed.
    void update(const Key& key, const std::function<Task<void>(const Key&)>& start) {
        if (key_ && *key_ == key) {
            return;
        }
        cancel();
        key_ = key;
        task_ = start(key);
    }
    void cancel() {
        if (task_) {
            task_.cancel();
        }
        task_ = {};
        key_.reset();
    }
    const std::optional<Key>& key() const { return key_; }
    const Task<void>& task() const { return task_; }

private:
    std::optional<Key> key_;
    Task<void> task_;
};

} // namespace nerim
