#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <support/private_display.h>

namespace nerim::test {

namespace {

constexpr const char* systemXkb = "/usr/share/X11/xkb";

/// Links to the system's XKB data, with symbols/us including `layout`.
bool makeXkbFolder(const std::filesystem::path& folder, const std::string& layout) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(systemXkb, error)) {
        if (entry.path().filename() != "symbols") {
            fs::create_directory_symlink(entry.path(), folder / entry.path().filename(), error);
        }
    }
    const fs::path symbols = folder / "symbols";
    fs::create_directory(symbols, error);
    for (const auto& entry : fs::directory_iterator(fs::path(systemXkb) / "symbols", error)) {
        if (entry.path().filename() != "us") {
            fs::create_symlink(entry.path(), symbols / entry.path().filename(), error);
        }
    }
    std::ofstream us(symbols / "us");
    us << "default partial alphanumeric_keys\nxkb_symbols \"basic\" {\n    include \"" << layout
       << "\"\n};\n";
    return !error && us.good();
}

} // namespace

PrivateDisplay::PrivateDisplay(const std::string& layout) {
    std::string xkbFolder;
    if (layout != "us") {
        if (!makeXkbFolder(xkb_.path(), layout)) {
            return;
        }
        xkbFolder = xkb_.path().string();
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // The child keeps only the write end, as fd 3, for -displayfd.
        ::dup2(fds[1], 3);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (xkbFolder.empty()) {
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp", static_cast<char*>(nullptr));
        } else {
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp", "-xkbdir", xkbFolder.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        return;
    }
    // A loaded machine may take seconds to start a server.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd poll{fds[0], POLLIN, 0};
        if (::poll(&poll, 1, 1000) < 0 && errno != EINTR) {
            break;
        }
        char buffer[16];
        const ssize_t n =
            (poll.revents & (POLLIN | POLLHUP)) != 0 ? ::read(fds[0], buffer, sizeof buffer) : -1;
        if (n == 0) {
            break;
        }
        if (n > 0) {
            number.append(buffer, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos) {
                name_ = ":" + number.substr(0, number.find('\n'));
                break;
            }
        }
    }
    ::close(fds[0]);
}

PrivateDisplay::~PrivateDisplay() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace nerim::test
