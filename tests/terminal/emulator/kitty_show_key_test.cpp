// Our kitty keyboard encoder's output, decoded by an independent decoder: kitty's own
// `kitten show_key -m kitty`, run on a real pseudo-terminal. Each key event is encoded, written
// to the kitten as if typed, and the kitten's description of the event (keys, modifiers,
// action, text, shifted and alternate keys) must be the one the event meant.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <terminal/emulator/kitty_keyboard.h>

namespace brisel {
namespace {

using namespace std::chrono_literals;
namespace Flags = KittyKeyboardFlags;
namespace Mods = KittyKeyboardModifiers;

// Tries each PATH directory in turn and returns the first candidate that may be executed, or
// nullopt, on which the test skips itself.
std::optional<std::string> findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // After the last colon find returns npos, which min turns into the end of the string. For
        // "/a:/b" the pieces end at 2 and 5; start then becomes 6, past the size of 5, and the
        // loop stops.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

/// The kitten on the far side of a pseudo-terminal; killed and reaped on destruction.
class ShowKeyKitten {
public:
    // Each early return leaves pid_ at -1, so started() reports the failure, while the destructor
    // still closes a master that was opened.
    explicit ShowKeyKitten(const std::string& kitty) {
        // O_NOCTTY keeps this terminal from becoming the test process's own controlling terminal.
        // O_CLOEXEC closes the master in the child on exec, so the kitten does not hold the far
        // end of its own terminal.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        const char* slaveName = ::ptsname(master_);
        if (slaveName == nullptr) {
            return;
        }
        // ptsname returns a pointer to a buffer that a later call may overwrite, so the name is
        // copied.
        const std::string slave = slaveName;
        winsize size{};
        // The size is set before the fork, so the kitten finds a real 24 by 80 screen from its
        // first look.
        size.ws_row = 24;
        size.ws_col = 80;
        ::ioctl(master_, TIOCSWINSZ, &size);
        pid_ = ::fork();
        // The child needs a new session first, since only a session leader without a terminal can
        // take the slave as its controlling one. It leaves through _exit, so that the exit
        // handlers and buffered output copied from the test process do not run twice. A failed
        // exec still counts as started; the test notices it by the missing prompt.
        if (pid_ == 0) {
            ::setsid();
            const int fd = ::open(slave.c_str(), O_RDWR);
            if (fd < 0) {
                ::_exit(127);
            }
            ::ioctl(fd, TIOCSCTTY, 0);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // When the slave was opened as 0, 1 or 2 it is itself one of the standard streams and
            // must stay open.
            if (fd > 2) {
                ::close(fd);
            }
            ::setenv("TERM", "xterm-256color", 1);
            ::execl(kitty.c_str(), kitty.c_str(), "+kitten", "show_key", "-m", "kitty",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ShowKeyKitten() {
        // The check matters beyond tidiness: kill with -1 would signal every process the user may
        // signal. SIGKILL can't be caught or ignored, so the wait that follows comes to an end,
        // and it leaves no zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    // A copy would kill the same child and close the same descriptor a second time.
    ShowKeyKitten(const ShowKeyKitten&) = delete;
    ShowKeyKitten& operator=(const ShowKeyKitten&) = delete;

    bool started() const { return master_ >= 0 && pid_ > 0; }

    void write(const Bytes& bytes) {
        std::size_t done = 0;
        // A terminal may accept only part of the bytes, so the rest is offered again from where
        // the last write stopped; an interrupted call is simply repeated.
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // The assertion returns from this function only. It records a failure, but the caller
            // goes on to its next statement.
            ASSERT_GT(n, 0) << "writing to the kitten failed";
            done += static_cast<std::size_t>(n);
        }
    }

    /// Reads until `marker` has arrived after what was read before; the text up to and
    /// including it, or what came before the deadline.
    std::string readUntil(const std::string& marker, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The buffer is searched before any waiting, because an earlier read may already have
            // brought in this marker. Whatever follows the marker stays in pending_ for the next
            // call.
            if (const auto at = pending_.find(marker); at != std::string::npos) {
                std::string text = pending_.substr(0, at + marker.size());
                pending_.erase(0, at + marker.size());
                return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Giving up also empties the buffer, so a late or partial report is not mixed into the
            // next one. The cast drops fractions, so less than a millisecond left counts as none.
            if (left <= 0ms) {
                return std::exchange(pending_, {});
            }
            pollfd p{master_, POLLIN, 0};
            // A timeout and an interrupted poll both go back to the top, where the deadline
            // decides whether to go on.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            // Once the kitten has exited and its side is closed, Linux fails this read, so a dead
            // child ends the wait before the deadline.
            if (n <= 0) {
                return std::exchange(pending_, {});
            }
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string pending_;
};

/// The kitten's report of one event, colours removed, each line without its trailing blanks,
/// the raw "CSI ..." echo left out.
std::vector<std::string> decodedLines(const std::string& report) {
    std::string plain;
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (report[i] == '\x1b' && i + 1 < report.size() && report[i + 1] == '[') {
            // The scan starts after the '[', which lies in the range of final bytes itself and
            // would end the sequence at once. In "\x1b[32ma", j stops on the 'm' at 4, i becomes
            // 4, and the loop's increment moves on to the 'a'.
            std::size_t j = i + 2;
            while (j < report.size() && (report[j] < 0x40 || report[j] > 0x7e)) {
                ++j;
            }
            i = j;
            continue;
        }
        plain += report[i];
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < plain.size()) {
        std::size_t end = plain.find("\r\n", start);
        if (end == std::string::npos) {
            end = plain.size();
        }
        std::string line = plain.substr(start, end - start);
        // For a line of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so
        // the whole line is erased and then dropped as empty.
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty() && line.rfind("CSI ", 0) != 0) {
            lines.push_back(line);
        }
        // Skips the two bytes of the line break; after a last line without one, this lands past
        // the end and stops the loop.
        start = end + 2;
    }
    return lines;
}

// The first decoded line also names the case in failure messages, so the list must not be empty.
struct ShowKeyCase {
    KittyKeyEvent event;
    std::uint32_t flags;
    std::vector<std::string> decoded;
};

KittyKeyEvent event(KittyKey key, std::uint32_t modifiers, KittyKeyboardEventType type) {
    KittyKeyEvent e;
    e.key = key;
    e.modifiers = modifiers;
    e.eventType = type;
    return e;
}

KittyKeyEvent key(char32_t scalar, std::uint32_t modifiers = 0,
                  KittyKeyboardEventType type = KittyKeyboardEventType::press) {
    return event(KittyKey::unicode(scalar), modifiers, type);
}

KittyKeyEvent functional(KittyFunctionalKey k, std::uint32_t modifiers = 0,
                         KittyKeyboardEventType type = KittyKeyboardEventType::press) {
    return event(KittyKey::functional(k), modifiers, type);
}

// All three fields are overwritten, so an argument left out clears what the event held before.
KittyKeyEvent with(KittyKeyEvent e, std::optional<std::string> text,
                   std::optional<char32_t> shifted = std::nullopt,
                   std::optional<char32_t> base = std::nullopt) {
    e.text = std::move(text);
    e.shiftedKey = shifted;
    e.baseLayoutKey = base;
    return e;
}

TEST(KittyShowKey, KittensDecodingOfOurCsiUOutput) {
    const auto kitty = findOnPath("kitty");
    if (!kitty) {
        GTEST_SKIP() << "kitty is not installed (Debian package kitty), so there is no "
                        "independent decoder to check the kitty keyboard encoder against";
    }
    using F = KittyFunctionalKey;
    using T = KittyKeyboardEventType;
    const std::uint32_t all = Flags::reportAllKeysAsEscapeCodes;
    // Event types are combined with all keys because, without the latter, releasing a plain key
    // such as enter sends nothing and there would be nothing to decode.
    const std::uint32_t events = Flags::reportEventTypes | all;
    const ShowKeyCase cases[] = {
        {key(U'a', Mods::ctrl), Flags::disambiguateEscapeCodes, {"Ctrl+a PRESS"}},
        {key(U' ', Mods::ctrl), Flags::disambiguateEscapeCodes, {"Ctrl+SPACE PRESS"}},
        {key(U'x', Mods::super | Mods::hyper | Mods::meta),
         Flags::disambiguateEscapeCodes,
         {"Super+Hyper+Meta+x PRESS"}},
        {key(U'a', 0, T::release), events, {"a RELEASE"}},
        {key(U'a', Mods::shift, T::repeatPress), events, {"Shift+a REPEAT"}},
        {key(U'a', Mods::numLock), all, {"NumLock+a PRESS"}},
        {key(U'a', Mods::capsLock), all, {"CapsLock+a PRESS"}},
        {with(key(U'a'), "a"), all | Flags::reportAssociatedText, {"a PRESS a"}},
        {with(key(U'a', Mods::shift), std::nullopt, U'A'),
         Flags::disambiguateEscapeCodes | Flags::reportAlternateKeys,
         {"Shift+a PRESS", "Shifted key: A"}},
        {with(key(U'\u044f', Mods::ctrl), std::nullopt, std::nullopt, U'z'),
         Flags::disambiguateEscapeCodes | Flags::reportAlternateKeys,
         {"Ctrl+\u044f PRESS", "Alternate key: z"}},
        {functional(F::escape), Flags::disambiguateEscapeCodes, {"ESCAPE PRESS"}},
        {functional(F::enter), all, {"ENTER PRESS"}},
        {functional(F::enter, 0, T::release), events, {"ENTER RELEASE"}},
        {functional(F::tab, Mods::shift | Mods::ctrl),
         Flags::disambiguateEscapeCodes,
         {"Shift+Ctrl+TAB PRESS"}},
        {functional(F::backspace), all, {"BACKSPACE PRESS"}},
        {functional(F::up, Mods::shift), Flags::disambiguateEscapeCodes, {"Shift+UP PRESS"}},
        {functional(F::up, 0, T::repeatPress), events, {"UP REPEAT"}},
        {functional(F::home, Mods::shift | Mods::alt | Mods::ctrl),
         Flags::disambiguateEscapeCodes,
         {"Shift+Alt+Ctrl+HOME PRESS"}},
        {functional(F::pageUp, 0, T::release), events, {"PAGE_UP RELEASE"}},
        {functional(F::insert), Flags::disambiguateEscapeCodes, {"INSERT PRESS"}},
        {functional(F::f1, Mods::ctrl), Flags::disambiguateEscapeCodes, {"Ctrl+F1 PRESS"}},
        {functional(F::f5, Mods::alt), Flags::disambiguateEscapeCodes, {"Alt+F5 PRESS"}},
        {functional(F::f13), Flags::disambiguateEscapeCodes, {"F13 PRESS"}},
        {functional(F::keypad0), Flags::disambiguateEscapeCodes, {"KP_0 PRESS"}},
        {functional(F::keypad0, Mods::numLock), all, {"NumLock+KP_0 PRESS"}},
        {functional(F::keypadBegin), Flags::disambiguateEscapeCodes, {"KP_BEGIN PRESS"}},
        {functional(F::mediaPlay, Mods::alt),
         Flags::disambiguateEscapeCodes,
         {"Alt+MEDIA_PLAY PRESS"}},
        {functional(F::capsLock), all, {"CAPS_LOCK PRESS"}},
        {functional(F::leftShift), all, {"LEFT_SHIFT PRESS"}},
        {functional(F::rightAlt), all, {"RIGHT_ALT PRESS"}},
    };

    ShowKeyKitten kitten(*kitty);
    ASSERT_TRUE(kitten.started());
    // Nothing may be typed before the prompt is complete: until the kitten has set up its
    // terminal, input could be echoed or held back by line editing. Reading through the prompt's
    // end also keeps it out of the first report.
    const std::string prompt = kitten.readUntil("terminate\r\n", 20s);
    ASSERT_NE(prompt.find("Press any keys"), std::string::npos) << prompt;
    for (const auto& c : cases) {
        const auto bytes = c.event.encode(c.flags, ApplicationCursor::off, ApplicationKeypad::off,
                                          BackspaceSendsControlH::no);
        ASSERT_TRUE(bytes.has_value()) << c.decoded[0];
        const std::string sent(bytes->begin(), bytes->end());
        // Leaves off the leading ESC, so that a failure message does not send a live escape
        // sequence to the terminal showing it.
        SCOPED_TRACE(c.decoded[0] + ", sent " + sent.substr(1));
        kitten.write(*bytes);
        // A blank line closes each report. Waiting for it before the next key is sent keeps every
        // report paired with its own case.
        const std::string report = kitten.readUntil("\r\n\r\n", 5s);
        EXPECT_EQ(decodedLines(report), c.decoded) << report;
    }
}

} // namespace
} // namespace brisel
