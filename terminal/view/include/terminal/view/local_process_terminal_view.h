#pragma once
// A terminal view that runs its own program on a pseudo-terminal: keystrokes and replies go to
// the child, its output into the emulator, size changes to the pseudo-terminal; title,
// directory, size and end go on to an optional owner.
//
// Thread: the GUI thread. The process delivers on the Qt event loop in batched turns.
#include <QMetaObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <terminal/process/executor.h>
#include <terminal/process/local_process.h>
#include <terminal/view/qt_event_loop_executor.h>
#include <terminal/view/terminal_view.h>

namespace brisel {

class LocalProcessTerminalView;

/// What a local-process view tells its owner, on the GUI thread. Held weakly.
class LocalProcessTerminalViewDelegate {
public:
    virtual ~LocalProcessTerminalViewDelegate() = default;
    /// After the pseudo-terminal took the new size; only while the child runs.
    virtual void terminalSizeChanged(LocalProcessTerminalView&, int /*cols*/, int /*rows*/) {}
    virtual void titleChanged(LocalProcessTerminalView&, const std::string& /*title*/) {}
    virtual void currentDirectoryChanged(LocalProcessTerminalView&,
                                         const std::optional<std::string>& /*directory*/) {}
    /// The child ended on its own or never ran; not after `terminate`.
    virtual void processEnded(LocalProcessTerminalView&, const ProcessExit& /*exit*/) {}
};

class LocalProcessTerminalView : public TerminalView {
public:
    /// The inline images always take the kitty local media (the program runs here as this
    /// user); the environment's own media policy is replaced. They are read on the
    /// environment's `mediaReadPool`: the output after the command waits (the process's
    /// delivery pauses, its bounded queue and the pseudo-terminal hold the rest) until the read
    /// is done and the command took effect.
    explicit LocalProcessTerminalView(QWidget* parent = nullptr,
                                      std::optional<QFont> font = std::nullopt,
                                      TerminalOptions options = TerminalOptions::defaultOptions(),
                                      TerminalViewEnvironment environment = {});
    ~LocalProcessTerminalView() override;

    LocalProcess& process() { return *process_; }
    const LocalProcess& process() const { return *process_; }
    void setProcessDelegate(std::weak_ptr<LocalProcessTerminalViewDelegate> delegate) {
        processDelegate_ = std::move(delegate);
    }

    /// As `LocalProcess::startProcess`; nothing while a child runs.
    virtual void startProcess(const std::string& executable,
                              const std::vector<std::string>& args = {},
                              const std::optional<std::vector<std::string>>& environment = {},
                              const std::optional<std::string>& execName = {},
                              const std::optional<std::string>& currentDirectory = {});
    /// Hangs the child up; no end is reported.
    virtual void terminate();
    virtual void setHostLogging(const std::optional<std::string>& directory);

    /// The pseudo-terminal's size: rows and columns of the emulator, the pixel sizes those
    /// cells cover on the device (cut to whole pixels), each limited to 16 bits.
    virtual WindowSize getWindowSize();
    /// The same computation for given counts, cell size in points and device pixel ratio.
    static WindowSize windowSizeFor(std::int64_t rows, std::int64_t cols,
                                    std::optional<CellSize> cell, double scale);

protected:
    // --- As the owner of its own view ---
    virtual void viewSizeChanged(int cols, int rows);
    virtual void setTerminalTitle(const std::string& title);
    virtual void hostCurrentDirectoryUpdate(const std::optional<std::string>& directory);
    virtual void sendToProcess(ByteSpan bytes);
    /// Valid UTF-8 replaces the clipboard's text; anything else changes nothing.
    virtual void clipboardCopy(const Bytes& content);

    // --- As the process's delegate ---
    virtual void processTerminated(const ProcessExit& exit);
    virtual void dataReceived(std::span<const std::uint8_t> slice);

private:
    class Link;

    /// The reader of kitty local media: the read on the pool, its end back here.
    void readMediaOffThread(KittyMediaRead work);
    /// After a read's end: the output held back behind it goes on, and so does delivery.
    void resumeHeldOutput();

    QThreadPool* mediaReadPool_;
    std::shared_ptr<Link> link_;
    std::weak_ptr<LocalProcessTerminalViewDelegate> processDelegate_;
    std::unique_ptr<LocalProcess> process_;
};

} // namespace brisel
