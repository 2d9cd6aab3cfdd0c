#pragma once

#include <functional>

namespace brisel {

// Runs posted work one item at a time, in the order posted, on the thread that owns the
// objects it serves (the GUI thread in the application). `post` may be called from any thread
// and never runs the work inside the call.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
};

} // namespace brisel
