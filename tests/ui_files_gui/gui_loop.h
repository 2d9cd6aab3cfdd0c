#pragma once
// A Qt application on the test's own thread and the GUI executor of its event loop: the main
// executor that the files tests give a workspace, as the application does. A fixture makes it
// in SetUp and drops it last, so the application comes before every widget and goes after it.
// Threads: the test's thread.
#include <QCoreApplication>
#include <memory>
#include <optional>
#include <string>

#include <core/platform/task.h>
#include <ui/gui_executor.h>

#include "../ui_files_workspace/files_fixture.h"

namespace nerim::testing {

// `Application`: QCoreApplication, or QApplication where widgets are shown.
template <class Application>
class GuiLoop {
public:
    explicit GuiLoop(std::string name) : name_(std::move(name)) {}
    GuiLoop(const GuiLoop&) = delete;
    GuiLoop& operator=(const GuiLoop&) = delete;

    asio::any_io_executor executor() { return gui_.executor(); }
    bool isGuiThread() const { return gui_.isGuiThread(); }

    // Starts the operation on the GUI thread; the outcome is set when it ended.
    template <class F>
    std::shared_ptr<std::optional<std::string>> start(F operation) {
        auto result = std::make_shared<std::optional<std::string>>();
        Task<void>::spawn(gui_.executor(), [operation, result]() mutable -> asio::awaitable<void> {
            *result = co_await outcomeOf(std::move(operation));
        });
        return result;
    }

private:
    std::string name_; // the application's argv points into it
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    Application application_{argc_, argv_};
    GuiContext gui_;
};

} // namespace nerim::testing
