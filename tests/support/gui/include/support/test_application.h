#pragma once
// The QApplication of one GUI test, with the argument list that Qt keeps pointing into while it
// lives. A fixture makes it in SetUp and drops it in TearDown, after every widget.
// Threads: the GUI thread.
#include <QApplication>
#include <string>
#include <utility>

namespace nerim::test {

class TestApplication {
public:
    explicit TestApplication(std::string name) : name_(std::move(name)) {}
    TestApplication(const TestApplication&) = delete;
    TestApplication& operator=(const TestApplication&) = delete;

private:
    std::string name_; // argv_ points into it
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    QApplication application_{argc_, argv_};
};

} // namespace nerim::test
