/*
 * Starts an Xvfb server for one owner and stops it again. The constructor builds an XKB folder if
 * the layout calls for one, then calls start() with fresh random numbers until one attempt
 * succeeds. start() forks, runs the server and waits on a pipe for its word that it is ready. pid_
 * and name_ are set together and only then, so a failed attempt leaves nothing for the destructor.
 */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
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
        // "symbols" becomes a real folder, because one file in it has to differ; the rest can be
        // links.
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
    // "default" marks the section taken when "us" is asked for without a variant. For the layout
    // "de" its body is the line include "de".
    us << "default partial alphanumeric_keys\nxkb_symbols \"basic\" {\n    include \"" << layout
       << "\"\n};\n";
    return !error && us.good();
}

} // namespace

PrivateDisplay::PrivateDisplay(const std::string& layout) {
    std::string xkbFolder;
    if (layout != "us") {
        // On failure name_ stays empty, and started() reports it.
        if (!makeXkbFolder(xkb_.path(), layout)) {
            return;
        }
        xkbFolder = xkb_.path().string();
    }
    // A number of our own choosing, far above the low ones that -displayfd servers (the test
    // environment's among them) probe: a server probing a taken number can disturb its owner.
    std::random_device seed;
    std::uniform_int_distribution<int> numbers(1000, 29999);
    for (int attempt = 0; attempt < 8 && name_.empty(); ++attempt) {
        start(numbers(seed), xkbFolder);
    }
}

void PrivateDisplay::start(int number, const std::string& xkbFolder) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    const std::string display = ":" + std::to_string(number);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child keeps only the write end, as fd 3, for -displayfd (written once ready).
        ::dup2(fds[1], 3);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // The pointers borrow from `display` and `xkbFolder`, which live until the exec; execvp
        // needs the null at the end.
        std::vector<const char*> argv{"Xvfb", display.c_str(), "-displayfd", "3",  "-screen",
                                      "0",    "1024x768x24",   "-nolisten",  "tcp"};
        if (!xkbFolder.empty()) {
            argv.insert(argv.end(), {"-xkbdir", xkbFolder.c_str()});
        }
        argv.push_back(nullptr);
        ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    // A loaded machine may take seconds to start a server; a taken number ends it at once.
    std::string written;
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each poll waits at most a second, so the deadline is checked regularly even when the server
    // says nothing.
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        pollfd poll{fds[0], POLLIN, 0};
        if (::poll(&poll, 1, 1000) < 0 && errno != EINTR) {
            break;
        }
        char buffer[16];
        const ssize_t n =
            (poll.revents & (POLLIN | POLLHUP)) != 0 ? ::read(fds[0], buffer, sizeof buffer) : -1;
        // End of file means the server ended before it was ready. It can show up only because the
        // parent closed its own write end above.
        if (n == 0) {
            break;
        }
        if (n > 0) {
            written.append(buffer, static_cast<std::size_t>(n));
            // The number may arrive in pieces; the newline after it marks it complete.
            ready = written.find('\n') != std::string::npos;
        }
    }
    ::close(fds[0]);
    if (ready) {
        pid_ = pid;
        name_ = display;
        return;
    }
    ::kill(pid, SIGTERM);
    // Reaped here, so a failed attempt leaves no zombie behind before the next number is tried.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

PrivateDisplay::~PrivateDisplay() {
    // The test matters: pid_ is -1 without a server, and kill(-1) would signal every process the
    // user may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace nerim::test
