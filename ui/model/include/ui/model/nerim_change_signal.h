#pragma once

#include <functional>
#include <utility>

#include <ui/model/nerim_observers.h>

namespace nerim {

// The change notification of one published field: its observers are told after the value
// changed, synchronously, on the model's executor.
class NerimChangeSignal {
public:
    [[nodiscard]] NerimObservers::Subscription connect(std::function<void()> changed) {
        return observers_.observe(std::move(changed));
    }
    void notify() const { observers_.willChange(); }
    // Stores `value` in `field` and tells the observers, when the two differ.
    template <class T>
    void assign(T& field, T value) const {
        if (field != value) {
            field = std::move(value);
            notify();
        }
    }

private:
    NerimObservers observers_;
};

} // namespace nerim
