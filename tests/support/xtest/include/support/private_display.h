#pragma once
// An Xvfb display of its own for one fixture, on a random high number (another on a taken
// one), stopped and reaped on destruction. Its keyboard layout is chosen at start: this
// Xvfb ignores keymap uploads (setxkbmap and xkbcomp change nothing), so the server gets a
// private XKB folder of links to the system's data in which the default layout "us" includes
// the chosen one.
// Thread: one owner thread.
#include <string>

#include <sys/types.h>

#include <support/temporary_folder.h>

namespace nerim::test {

class PrivateDisplay {
public:
    /// `layout` as XKB names it, "de" or "fr(oss)"; "us" keeps the system's folder.
    explicit PrivateDisplay(const std::string& layout = "us");
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool started() const { return !name_.empty(); }
    /// ":N", for DISPLAY.
    const std::string& name() const { return name_; }

private:
    /// One server on `number`; sets the name once it is ready.
    void start(int number, const std::string& xkbFolder);

    TemporaryFolder xkb_;
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace nerim::test
