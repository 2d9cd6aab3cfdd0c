/*
 * Runs socat to join two pseudo-terminals that stand for the two ends of a serial line, and offers
 * helpers to open an end and to count this process's descriptors. The constructor starts socat and
 * polls its log until the relay is running.
 */
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <support/socat_pair.h>

namespace nerim::test {
namespace {

// Reads the whole log anew at each call. A file that does not exist yet counts as empty.
bool logSays(const std::filesystem::path& log, const std::string& line) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(line) != std::string::npos;
}

} // namespace

SocatPair::SocatPair() : scratch_("nerim-socat"), folder_(scratch_.path()) {
    if (folder_.empty()) {
        return;
    }
    const auto log = folder_ / "socat.log";
    socat_ = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{"socat", "-d", "-d", "pty,raw,echo=0,link=" + deviceA(),
                                 "pty,raw,echo=0,link=" + deviceB()},
        ProcessOutput{log});
    if (!socat_->started()) {
        return;
    }
    // socat logs this once both pseudo-terminals exist and it relays between them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // socat needs a moment to make both links, so started_ is set only after its log confirms the
    // relay.
    while (std::chrono::steady_clock::now() < deadline) {
        if (logSays(log, "starting data transfer loop")) {
            started_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

SocatPair::~SocatPair() {
    // Ends socat before the folder with its log and links is removed, whatever the order of the
    // members.
    socat_.reset();
}

// The caller owns the descriptor, which is negative on failure. O_NOCTTY keeps the terminal from
// becoming the controlling one, and raw mode passes bytes unchanged.
int openDeviceEnd(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios line{};
    if (fd >= 0 && ::tcgetattr(fd, &line) == 0) {
        ::cfmakeraw(&line);
        ::tcsetattr(fd, TCSANOW, &line);
    }
    return fd;
}

// With descriptors 0, 1 and 2 open the listing shows four entries, and the result is 3.
int openDescriptorCount() {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    // The iterator's own descriptor was listed too.
    return count - 1;
}

// The links in /proc/self/fd name the resolved file, so node must be the device itself, such as
// /dev/pts/3, and not a symlink to it.
int descriptorsOn(const std::filesystem::path& node) {
    // A descriptor whose device node went (a pseudo-terminal whose other side closed) reads
    // as the node's path marked deleted.
    const std::string open = node.string();
    const std::string gone = open + " (deleted)";
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
        count += !unreadable && (target == open || target == gone) ? 1 : 0;
    }
    return count;
}

} // namespace nerim::test
