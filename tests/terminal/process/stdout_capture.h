#pragma once

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace brisel::testing {

// Sends this process's standard output to a private file while alive; `text` reads it back.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        char path[] = "/tmp/brisel-stdout-XXXXXX";
        file_ = ::mkstemp(path);
        ::unlink(path);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_, STDOUT_FILENO);
    }
    ~StdoutCapture() {
        restore();
        ::close(file_);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Puts standard output back and returns what was written meanwhile.
    std::string text() {
        restore();
        std::string content;
        char buffer[4096];
        ::lseek(file_, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;) {
            content.append(buffer, static_cast<std::size_t>(n));
        }
        return content;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }

    int file_ = -1;
    int saved_ = -1;
};

} // namespace brisel::testing
