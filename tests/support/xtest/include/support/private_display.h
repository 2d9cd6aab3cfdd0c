#pragma once
// An Xvfb display of its own for one fixture: started with -displayfd (the server picks a free
// number), stopped and reaped on destruction. Its keyboard layout is chosen at start: this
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
    TemporaryFolder xkb_;
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace nerim::test
