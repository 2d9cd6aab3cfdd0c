/*
 * Joins a terminal emulator to a local process with no window between them. Output from the
 * process arrives in dataReceived and is fed to the emulator; the emulator's replies and the
 * caller's input go back through process_. The object is the delegate of both, so create first
 * puts it in a shared_ptr and only then builds the two parts. Both parts must exist before any
 * other method is called.
 */
#include <terminal/process/headless_terminal.h>

namespace brisel {

std::shared_ptr<HeadlessTerminal> HeadlessTerminal::create(std::shared_ptr<Executor> queue,
                                                           TerminalOptions options,
                                                           EndHandler onEnd, CellSize cellSize,
                                                           DeliveryMode delivery) {
    // The queue is copied here because LocalProcess needs it as well; the last use below moves it.
    auto headless =
        std::make_shared<HeadlessTerminal>(Passkey{}, queue, std::move(onEnd), cellSize);
    // The program runs here as this user: the kitty local media may read its files.
    headless->inlineImages_ = std::make_shared<TerminalInlineImages>(KittyMediaPolicy::local());
    TerminalServices services;
    services.imageHooks = headless->inlineImages_;
    headless->terminal_ =
        std::make_unique<Terminal>(headless, std::move(options), std::move(services));
    headless->process_ = std::make_unique<LocalProcess>(headless, std::move(queue), delivery);
    return headless;
}

HeadlessTerminal::HeadlessTerminal(Passkey, std::shared_ptr<Executor> queue, EndHandler onEnd,
                                   CellSize cellSize)
    : queue_(std::move(queue)), onEnd_(std::move(onEnd)), cellSize_(cellSize) {}

// The process goes first: it hangs the program up and reaps it.
HeadlessTerminal::~HeadlessTerminal() {
    process_.reset();
}

void HeadlessTerminal::send(std::span<const std::uint8_t> data) {
    // The emulator sees the input on its own thread, after the call; the program gets it now.
    queue_->post([weak = weak_from_this(), bytes = Bytes(data.begin(), data.end())] {
        // Posted work may outlive this object, so it holds a weak pointer and its own copy of the
        // bytes.
        if (auto self = weak.lock()) {
            if (self->terminal_->observeUserInput(bytes)) {
                self->terminal_->submitArmedInput();
            }
        }
    });
    process_->send(data);
}

std::vector<std::string> HeadlessTerminal::screenRows() const {
    const ScreenReader reader = screen();
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(reader.rows()));
    for (int row = 0; row < reader.rows(); ++row) {
        rows.push_back(reader.screenRow(row).line.text(TrimRight::yes));
    }
    return rows;
}

void HeadlessTerminal::send(std::string_view text) {
    send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void HeadlessTerminal::changeScrollback(std::optional<std::int64_t> lines) {
    terminal_->changeScrollback(lines);
}

void HeadlessTerminal::resize(std::int64_t cols, std::int64_t rows) {
    // The emulator goes first: getWindowSize reads its rows and columns, so the other order would
    // send the program the old size.
    terminal_->resize(cols, rows);
    process_->setWindowSize(getWindowSize());
}

void HeadlessTerminal::processTerminated(LocalProcess&, const ProcessExit& exit) {
    if (onEnd_) {
        onEnd_(exit);
    }
}

void HeadlessTerminal::dataReceived(std::span<const std::uint8_t> slice) {
    terminal_->feed(slice);
}

WindowSize HeadlessTerminal::getWindowSize() {
    // Pixel sizes of the whole text area, so that programs can work out the cell size.
    const std::int64_t cols = terminal_->cols();
    const std::int64_t rows = terminal_->rows();
    // With 80 columns of 10 pixels the width is 800. The products are 64-bit, so 7000 such columns
    // give 70000, which is then limited to 65535.
    return WindowSize::clamped(rows, cols, cols * cellSize_.width, rows * cellSize_.height);
}

void HeadlessTerminal::sendReply(Terminal&, ByteSpan bytes) {
    process_->send(bytes);
}

std::optional<std::pair<int, int>> HeadlessTerminal::cellPixelSize(Terminal&) {
    return std::pair{cellSize_.width, cellSize_.height};
}

void HeadlessTerminal::currentDirectoryChanged(Terminal& source) {
    dir_ = source.hostCurrentDirectory();
}

void HeadlessTerminal::makeImageFromPixels(Terminal&, Bytes pixels, int width, int height) {
    images_.push_back({std::move(pixels), width, height});
}

} // namespace brisel
