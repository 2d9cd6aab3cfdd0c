// Local media read through an owner's reader: the output after the command waits for the read
// and keeps its place; a read ending after its terminal went does nothing. The test plays the
// owner: it runs each read and its end itself, where a view would use a pool thread.
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include <support/temporary_folder.h>
#include <terminal/images/kitty_media.h>

#include "kitty_harness.h"

namespace brisel::testing {
namespace {

namespace fs = std::filesystem;

class DeferredReads : public ::testing::Test {
protected:
    DeferredReads() {
        h.images->setMediaReader([this](KittyMediaRead read) { reads.push_back(std::move(read)); });
    }
    fs::path writeImage(const std::string& name) {
        fs::path path = folder.path() / name;
        const Bytes pixels = ramp(4 * 4);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(pixels.data()),
                   static_cast<std::streamsize>(pixels.size()));
        return path;
    }
    std::string fileCommand(const std::string& keys, const fs::path& path) {
        return kittyCommandBytes(keys, base64(path.string()));
    }
    std::string row(int index) {
        return h.terminal->screen().screenRow(index).line.text(TrimRight::yes);
    }
    // What the owner does when a read ends: its end, then the output that waited.
    void endRead(std::size_t index) {
        KittyMediaRead& read = reads.at(index);
        read.finish(read.read());
        const Bytes held = h.terminal->releaseHeldOutput();
        h.terminal->feed(held);
    }

    nerim::test::TemporaryFolder folder;
    KittyHarness h{KittyMediaPolicy{KittyLocalMedia::on, folder.path().string()}};
    std::vector<KittyMediaRead> reads;
};

TEST_F(DeferredReads, LaterOutputWaitsForTheReadAndKeepsItsPlace) {
    const fs::path first = writeImage("tty-graphics-protocol-first");
    const fs::path second = writeImage("second.rgba");
    // The command's terminator is split over two blocks, as a read of the pipe may cut it.
    std::string output = "A" + fileCommand("a=t,i=1,t=t,s=2,v=2", first);
    output.pop_back();
    h.terminal->feed(output);
    h.terminal->feed("\\B" + fileCommand("a=t,i=2,t=f,s=2,v=2", second) + "C");
    h.terminal->feed("D");
    ASSERT_EQ(reads.size(), 1U);
    EXPECT_TRUE(h.terminal->holdsOutput());
    EXPECT_EQ(row(0), "A");
    EXPECT_EQ(h.takeReplies(), "") << "no answer before the read";
    EXPECT_TRUE(fs::exists(first)) << "nothing is read on the terminal's thread";

    endRead(0);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(h.takeReplies(), "Gi=1;OK");
    EXPECT_EQ(row(0), "AB") << "the terminator's end was parsed as such";
    ASSERT_EQ(reads.size(), 2U) << "the second command, reached in the held output";
    EXPECT_TRUE(h.terminal->holdsOutput());

    endRead(1);
    EXPECT_EQ(h.takeReplies(), "Gi=2;OK");
    EXPECT_EQ(row(0), "ABCD");
    EXPECT_FALSE(h.terminal->holdsOutput());
    EXPECT_EQ(h.state().imagesById().size(), 2U);
}

TEST_F(DeferredReads, ARefusedReadAnswersInItsPlaceToo) {
    h.terminal->feed(fileCommand("a=t,i=3,t=f,s=2,v=2", folder.path() / "missing") + "X");
    ASSERT_EQ(reads.size(), 1U);
    EXPECT_EQ(row(0), "");
    endRead(0);
    EXPECT_EQ(h.takeReplies(), "Gi=3;EINVAL: bad payload");
    EXPECT_EQ(row(0), "X");
}

TEST_F(DeferredReads, CommandsThatReadNothingStillRunAtOnce) {
    const fs::path file = writeImage("image.rgba");
    // Both an id and a number: refused before the file is read. A direct transmission.
    h.terminal->feed(fileCommand("a=t,i=1,I=2,t=f,s=2,v=2", file) + "Y");
    h.command("a=t,i=4,s=1,v=1", base64(std::string("\x01\x02\x03\x04", 4)));
    EXPECT_TRUE(reads.empty());
    EXPECT_FALSE(h.terminal->holdsOutput());
    EXPECT_EQ(row(0), "Y");
    EXPECT_EQ(h.takeReplies(), "Gi=1;EINVAL: i and I are mutually exclusive|Gi=4;OK");
}

TEST_F(DeferredReads, AReadEndingAfterItsTerminalWentTouchesNothing) {
    const fs::path file = writeImage("image.rgba");
    h.terminal->feed(fileCommand("a=t,i=5,t=f,s=2,v=2", file) + "Z");
    ASSERT_EQ(reads.size(), 1U);
    // The terminal goes; its images stay (the view holds them too): the hold lapsed with it.
    h.terminal.reset();
    reads[0].finish(reads[0].read());
    EXPECT_EQ(h.delegate->replies, "");
    EXPECT_TRUE(h.state().imagesById().empty());

    // Both go.
    KittyHarness other{KittyMediaPolicy{KittyLocalMedia::on, folder.path().string()}};
    other.images->setMediaReader([this](KittyMediaRead read) { reads.push_back(std::move(read)); });
    other.terminal->feed(fileCommand("a=t,i=6,t=f,s=2,v=2", file));
    ASSERT_EQ(reads.size(), 2U);
    other.terminal.reset();
    other.images.reset();
    reads[1].finish(reads[1].read());
    EXPECT_EQ(other.delegate->replies, "");
}

TEST_F(DeferredReads, WithoutAReaderTheReadRunsInsideTheCommand) {
    KittyHarness plain{KittyMediaPolicy{KittyLocalMedia::on, folder.path().string()}};
    plain.terminal->feed(fileCommand("a=t,i=7,t=f,s=2,v=2", writeImage("image.rgba")) + "W");
    EXPECT_FALSE(plain.terminal->holdsOutput());
    EXPECT_EQ(plain.takeReplies(), "Gi=7;OK");
    EXPECT_EQ(plain.terminal->screen().screenRow(0).line.text(TrimRight::yes), "W");
}

} // namespace
} // namespace brisel::testing
