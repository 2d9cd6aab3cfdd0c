#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <terminal/emulator/terminal.h>
#include <terminal/images/terminal_inline_images.h>
#include <terminal/process/executor.h>
#include <terminal/process/local_process.h>

namespace brisel {

// The size of one character cell in pixels, for the pixel fields of the window size.
struct CellSize {
    int width = 8;
    int height = 16;
    bool operator==(const CellSize&) const = default;
};

// A program on a pseudo-terminal with its screen emulated and no view: the emulator fed by a
// local process. It is the emulator's delegate and the process's delegate.
//
// Owning thread: the executor's thread. Make, use and drop it there; the emulator is touched
// only there. Made only by `create` (both parts hold it weakly).
class HeadlessTerminal final : public TerminalDelegate,
                               public LocalProcessDelegate,
                               public std::enable_shared_from_this<HeadlessTerminal> {
    struct Passkey {};

public:
    struct Image {
        std::vector<std::uint8_t> bytes;
        int width = 0;
        int height = 0;
    };
    using EndHandler = std::function<void(const ProcessExit&)>;

    // The caller starts the program with `process().startProcess(...)`.
    static std::shared_ptr<HeadlessTerminal> create(std::shared_ptr<Executor> queue,
                                                    TerminalOptions options, EndHandler onEnd,
                                                    CellSize cellSize = {},
                                                    DeliveryMode delivery = DeliveryMode::batched);
    HeadlessTerminal(Passkey, std::shared_ptr<Executor> queue, EndHandler onEnd, CellSize cellSize);
    ~HeadlessTerminal() override;

    Terminal& terminal() { return *terminal_; }
    // What a view would draw, read through the emulator's drawing interface.
    ScreenReader screen() const { return terminal_->screen(); }
    // The live screen's rows as text, each right-trimmed.
    std::vector<std::string> screenRows() const;
    LocalProcess& process() { return *process_; }
    // The kitty image store and its media (local media on).
    const TerminalInlineImages& inlineImages() const { return *inlineImages_; }

    // Input for the program (dropped unless it runs).
    void send(std::span<const std::uint8_t> data);
    void send(std::string_view text);
    // Scrollback of the normal screen; none keeps no history.
    void changeScrollback(std::optional<std::int64_t> lines);
    // Resizes the emulator and tells the program (TIOCSWINSZ, so it gets SIGWINCH).
    void resize(std::int64_t cols, std::int64_t rows);

    // The last current directory the program reported.
    const std::optional<std::string>& dir() const { return dir_; }
    // Every bitmap image the emulator produced, in order.
    const std::vector<Image>& images() const { return images_; }

    // LocalProcessDelegate
    void processTerminated(LocalProcess& source, const ProcessExit& exit) override;
    void dataReceived(std::span<const std::uint8_t> slice) override;
    WindowSize getWindowSize() override;

    // TerminalDelegate
    void sendReply(Terminal& source, ByteSpan bytes) override;
    std::optional<std::pair<int, int>> cellPixelSize(Terminal& source) override;
    void currentDirectoryChanged(Terminal& source) override;
    void makeImageFromPixels(Terminal& source, Bytes pixels, int width, int height) override;

private:
    const std::shared_ptr<Executor> queue_;
    const EndHandler onEnd_;
    const CellSize cellSize_;
    std::optional<std::string> dir_;
    std::vector<Image> images_;
    std::shared_ptr<TerminalInlineImages> inlineImages_;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<LocalProcess> process_;
};

} // namespace brisel
