// Kitty local media in a local-process view, read off the GUI thread by real programs on real
// pseudo-terminals: the output after the command waits for the read in order, stays bounded
// in the process's queue, and a view closed meanwhile drops the read.
#include <QElapsedTimer>
#include <QThreadPool>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include <terminal/images/kitty_limits.h>

#include "local_view_fixture.h"

namespace brisel::testing {
namespace {

namespace fs = std::filesystem;

// A pool of one thread that runs nothing until opened: a read sent there stays pending for as
// long as a test needs.
class GatedPool {
public:
    GatedPool() {
        pool_.setMaxThreadCount(1);
        pool_.start([opened = gate_.get_future().share()] { opened.wait(); });
    }
    ~GatedPool() {
        open();
        pool_.waitForDone();
    }
    GatedPool(const GatedPool&) = delete;
    GatedPool& operator=(const GatedPool&) = delete;
    void open() {
        if (!opened_) {
            opened_ = true;
            gate_.set_value();
        }
    }
    QThreadPool* pool() { return &pool_; }
    void waitForDone() { pool_.waitForDone(); }

private:
    QThreadPool pool_;
    std::promise<void> gate_;
    bool opened_ = false;
};

// Writes text, a kitty command naming the file argv[1] with the keys argv[2], text argv[3]
// times a line of 1,000 bytes, "after", then prints the reply and touches argv[4].
constexpr const char* commandThenText =
    "import base64, os, sys, tty\n"
    "tty.setraw(0)\n"
    "name = base64.b64encode(sys.argv[1].encode()).decode()\n"
    "os.write(1, b'before\\r\\n' + f'\\x1b_G{sys.argv[2]};{name}\\x1b\\\\'.encode())\n"
    "for _ in range(int(sys.argv[3])):\n"
    "    os.write(1, b'x' * 998 + b'\\r\\n')\n"
    "os.write(1, b'after\\r\\n')\n"
    "open(sys.argv[4], 'w').close()\n"
    "got = b''\n"
    "while not got.endswith(b'\\x1b\\\\'):\n"
    "    got += os.read(0, 1)\n"
    "print('REPLY ' + got[1:-2].decode() + ' END', flush=True)\n"
    "sys.stdin.readline()\n";

// One RGB pixel.
const std::string redPixel("\xff\x00\x00", 3);

class KittyMediaReads : public LocalViewFixture {
protected:
    void run(LocalProcessTerminalView& view, const fs::path& file, const std::string& keys,
             int lines = 0) {
        const fs::path program = folder_.path() / "command.py";
        std::ofstream(program) << commandThenText;
        view.startProcess("/usr/bin/python3", {program.string(), file.string(), keys,
                                               std::to_string(lines), marker().string()});
    }
    fs::path marker() const { return folder_.path() / "wrote-all"; }
    fs::path writeFile(const std::string& name, const std::string& bytes) {
        fs::path path = folder_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The first screen row showing the text, or -1.
    int rowOf(const std::string& text) {
        const ScreenReader screen = local_->emulator().screen();
        for (int row = 0; row < screen.rows(); ++row) {
            if (screen.screenRow(row).line.text(TrimRight::yes).find(text) != std::string::npos) {
                return row;
            }
        }
        return -1;
    }
    std::vector<int> imageRows() {
        std::vector<int> rows;
        const ScreenReader screen = local_->emulator().screen();
        for (int row = 0; row < screen.rows(); ++row) {
            const auto& images = screen.screenRow(row).line.images();
            if (images && !images->empty()) {
                rows.push_back(row);
            }
        }
        return rows;
    }

    GatedPool gated_;
};

TEST_F(KittyMediaReads, LaterOutputWaitsForTheImageAndComesAfterIt) {
    LocalProcessTerminalView& view = makeLocalView({640, 400}, gated_.pool());
    run(view, writeFile("red.rgb", redPixel), "a=T,f=24,s=1,v=1,t=f,i=7,c=2,r=3");
    ASSERT_TRUE(waitFor([&] { return view.emulator().holdsOutput(); })) << screenText();
    // The read waits on the pool; the GUI thread runs on (this loop is it) and shows what came
    // before the command, nothing after it.
    QTest::qWait(200);
    EXPECT_TRUE(shows("before")) << screenText();
    EXPECT_FALSE(shows("after")) << screenText();
    EXPECT_TRUE(imageRows().empty());
    EXPECT_TRUE(view.process().deliveryPaused());

    gated_.open();
    ASSERT_TRUE(waitFor([&] { return shows(" END"); })) << screenText();
    EXPECT_TRUE(shows("REPLY _Gi=7;OK END")) << screenText();
    EXPECT_FALSE(view.process().deliveryPaused());
    const std::vector<int> rows = imageRows();
    ASSERT_EQ(rows, (std::vector<int>{1, 2, 3})) << screenText();
    EXPECT_EQ(rowOf("before"), 0) << screenText();
    EXPECT_GE(rowOf("after"), rows.back()) << "the text after the command, below its image\n"
                                           << screenText();
}

TEST_F(KittyMediaReads, HeldOutputStaysInTheProcessQueueAndThePseudoTerminal) {
    LocalProcessTerminalView& view = makeLocalView({640, 400}, gated_.pool());
    // 8 MB after the command: more than the queue's high-water mark and the pseudo-terminal.
    run(view, writeFile("red.rgb", redPixel), "a=t,f=24,s=1,v=1,t=f,i=8", 8'000);
    ASSERT_TRUE(waitFor([&] { return view.emulator().holdsOutput(); })) << screenText();
    ASSERT_TRUE(waitFor(
        [&] { return view.process().pendingBytes() >= LocalProcess::pendingHighWaterBytes; }));
    QTest::qWait(300);
    EXPECT_LE(view.process().pendingBytes(),
              LocalProcess::pendingHighWaterBytes + LocalProcess::readSize);
    EXPECT_FALSE(fs::exists(marker())) << "the program waits on the full pseudo-terminal";

    gated_.open();
    ASSERT_TRUE(waitFor([&] { return shows(" END"); })) << screenText();
    EXPECT_TRUE(shows("REPLY _Gi=8;OK END")) << screenText();
    EXPECT_TRUE(shows("after")) << screenText();
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(KittyMediaReads, TheGuiThreadRunsThroughALargeRead) {
    // The whole image budget in one file (sparse: its pages are read as zeros).
    const fs::path large = folder_.path() / "large.rgba";
    {
        const int fd = ::open(large.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kitty::maximumImageBytes), 0);
        ::close(fd);
    }
    LocalProcessTerminalView& view = makeLocalView({640, 400});
    run(view, large, "a=t,f=32,s=8192,v=8192,t=f,i=9");
    ASSERT_TRUE(waitFor([&] { return view.emulator().holdsOutput() || shows("after"); }, 60'000))
        << screenText();
    int turns = 0;
    qint64 longestTurnMs = 0;
    QElapsedTimer reading;
    reading.start();
    while (view.emulator().holdsOutput() && reading.elapsed() < 60'000) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longestTurnMs = std::max(longestTurnMs, turn.elapsed());
        ++turns;
    }
    std::cout << "read of " << kitty::maximumImageBytes << " bytes: " << reading.elapsed()
              << " ms, " << turns << " GUI turns meanwhile, longest " << longestTurnMs << " ms\n";
    EXPECT_GE(turns, 2) << "the GUI thread ran while the file was read";
    ASSERT_TRUE(waitFor([&] { return shows(" END"); }, 60'000)) << screenText();
    EXPECT_TRUE(shows("REPLY _Gi=9;OK END")) << screenText();
}

TEST_F(KittyMediaReads, AViewClosedDuringAReadDropsIt) {
    const fs::path temporary = writeFile("tty-graphics-protocol-red", redPixel);
    LocalProcessTerminalView& view = makeLocalView({640, 400}, gated_.pool());
    run(view, temporary, "a=T,f=24,s=1,v=1,t=t,i=10");
    ASSERT_TRUE(waitFor([&] { return view.emulator().holdsOutput(); })) << screenText();
    delete local_; // NOLINT(cppcoreguidelines-owning-memory): the window's child, closed here
    local_ = nullptr;
    // The read runs on after the close, then its end arrives on the GUI thread and finds no
    // view: nothing is placed, nothing answers, nothing crashes.
    gated_.open();
    gated_.waitForDone();
    QTest::qWait(100);
    EXPECT_FALSE(fs::exists(temporary)) << "a temporary file is still taken away";
}

} // namespace
} // namespace brisel::testing
