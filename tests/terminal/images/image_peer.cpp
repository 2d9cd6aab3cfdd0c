/*
 * Runs a program under script inside a headless terminal, then turns the recorded output into
 * images that can be compared with ImageMagick's decoding. The constructor builds the terminal
 * with a callback that fills end_, and run() waits on that field and leaves the recording on disk.
 * kittyCommands() cuts graphics commands out of the recording, loadTransmissions() joins their
 * chunks into payloads, and storedPixels() brings a payload to the RGBA form that
 * imageMagickPixels() returns. run() must come before kittyCommands(), which reads the file it
 * created.
 */
#include "image_peer.h"

#include <fstream>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

#include <support/run_command.h>
#include <support/temporary_folder.h>
#include <terminal/images/kitty_png.h>

namespace brisel::testing {

ImagePeer::ImagePeer(std::int64_t cols, std::int64_t rows, CellSize cell) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = cols;
    options.rows = rows;
    headless_ = HeadlessTerminal::create(
        executor_, options, [this](const ProcessExit& exit) { end_ = exit; }, cell);
}

ImagePeer::~ImagePeer() {
    // The exit callback captures this and writes end_, which is declared after headless_ and would
    // be destroyed before it, so the terminal is let go while end_ still exists.
    headless_.reset();
    if (!recording_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(recording_, ignored);
    }
}

namespace {

// Single quotes keep the shell from expanding anything. A quote inside an argument closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuoted(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& arg : argv) {
        out += " '";
        for (const char c : arg) {
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        out += '\'';
    }
    return out;
}

} // namespace

bool ImagePeer::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
    char name[] = "/tmp/brisel-peer-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    recording_ = name;
    // script hands the -c text to a shell, hence the quoting. With -e it exits with the program's
    // own status, which is what exitCode_ later reports, and -f flushes the recording after each
    // write.
    std::vector<std::string> wrapped = {
        "script", "-q", "-e", "-f", "-O", recording_.string(), "-c", shellQuoted(argv)};
    std::vector<std::string> environment = Terminal::childEnvironment("xterm-kitty", TrueColor::on);
    if (const char* path = std::getenv("PATH")) {
        environment.push_back(std::string("PATH=") + path);
    }
    // env finds the program on PATH.
    headless_->process().startProcess("/usr/bin/env", wrapped, environment);
    if (!executor_->runUntil([this] { return end_.has_value(); }, timeout)) {
        return false;
    }
    // An end without an exit code is reported as -1.
    exitCode_ = end_->exitCode().value_or(-1);
    return true;
}

bool ImagePeer::installed(const std::string& program) {
    // command is a shell builtin, so the lookup has to go through sh.
    return nerim::test::runCommand({"sh", "-c", "command -v " + program}).exitCode == 0;
}

std::vector<Bytes> ImagePeer::kittyCommands() const {
    std::ifstream in(recording_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> commands;
    std::size_t at = 0;
    // A body starts 3 bytes after the match, past ESC _ G, and stops before ESC \. A last command
    // without its terminator is dropped.
    while ((at = text.find("\x1b_G", at)) != std::string::npos) {
        const std::size_t end = text.find("\x1b\\", at);
        if (end == std::string::npos) {
            break;
        }
        commands.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(at + 3),
                              text.begin() + static_cast<std::ptrdiff_t>(end));
        at = end + 2;
    }
    return commands;
}

std::vector<KittyGraphicsPayload> loadTransmissions(const std::vector<Bytes>& commands) {
    std::vector<KittyGraphicsPayload> loaded;
    // The control keys of the first chunk describe the whole image; later chunks add only payload.
    // With m=1 then m=0, the second command completes the image and resets this for the next one.
    std::optional<KittyGraphicsControl> first;
    Bytes joined;
    for (const Bytes& body : commands) {
        const auto command = KittyGraphicsControl::parse(body);
        if (!first) {
            first = command.control;
            joined.clear();
        }
        joined.insert(joined.end(), command.payload.begin(), command.payload.end());
        if (command.control.more == 1) {
            continue;
        }
        // Queries and other actions pass through the same joining but load nothing.
        if (first->action == 't' || first->action == 'T') {
            auto payload = loadKittyPayload(*first, joined, KittyMediaPolicy::local());
            if (auto* image = std::get_if<KittyGraphicsPayload>(&payload)) {
                loaded.push_back(std::move(*image));
            }
        }
        first.reset();
    }
    return loaded;
}

ReferencePixels imageMagickPixels(const std::filesystem::path& file) {
    nerim::test::TemporaryFolder folder;
    const auto out = folder.path() / "pixels.rgba";
    ReferencePixels pixels;
    const auto size = nerim::test::runCommand({"identify", "-format", "%w %h", file.string()});
    std::istringstream(size.output) >> pixels.width >> pixels.height;
    nerim::test::runCommand({"convert", file.string(), "-depth", "8", "rgba:" + out.string()});
    std::ifstream in(out, std::ios::binary);
    pixels.rgba.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return pixels;
}

std::optional<ReferencePixels> storedPixels(const KittyGraphicsPayload& payload) {
    if (payload.kind() == KittyGraphicsPayload::Kind::rgba) {
        return ReferencePixels{payload.bytes(), payload.width(), payload.height()};
    }
    // A PNG that cannot be decoded gives nullopt, so callers must check before reading the pixels.
    auto decoded = decodeKittyPNGToRGBA(payload.bytes());
    if (!decoded) {
        return std::nullopt;
    }
    return ReferencePixels{std::move(decoded->bytes), decoded->width, decoded->height};
}

} // namespace brisel::testing
