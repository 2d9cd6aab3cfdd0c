#pragma once

#include <filesystem>

#include <app/nerim_app.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <ui/gui_executor.h>

namespace nerim {

// What the program runs on: the executors, the blocking pool and the user defaults, and the
// application made with them. They go in reverse: the application first (it lets the window's
// tasks end), then the blocking pool (calls in flight finish, keyring and defaults writes among
// them), the user defaults those writes use, the core context and the GUI context. The exit's
// test makes this very object, so that it ends the way the program does.
// Owning thread: the GUI thread, after the QApplication is made.
class NerimAppRuntime {
public:
    NerimAppRuntime(const std::filesystem::path& defaultsFile, NerimAppOptions options);
    NerimAppRuntime(const NerimAppRuntime&) = delete;
    NerimAppRuntime& operator=(const NerimAppRuntime&) = delete;

    NerimApp& app() { return app_; }

private:
    GuiContext gui_;
    CoreContext core_;
    UserDefaults defaults_;
    BlockingPool blocking_;
    NerimApp app_;
};

} // namespace nerim
