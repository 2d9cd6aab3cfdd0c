#pragma once
// The GUI thread's Qt event loop as the executor of local processes.
#include <terminal/process/executor.h>

namespace brisel {

/// Runs posted work on the Qt event loop of the application's thread, in order; never inside
/// `post`, which any thread may call.
class QtEventLoopExecutor final : public Executor {
public:
    void post(std::function<void()> work) override;
};

} // namespace brisel
