// A program on a pseudo-terminal asks and reads the answer: the headless terminal's images
// reply through the program's input, and its local media reach the program's own files.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <support/temporary_folder.h>

#include "image_peer.h"
#include "kitty_harness.h"

namespace brisel::testing {
namespace {

// The screen of a program that sends one command and shows the reply's bytes with od.
std::string replyShown(ImagePeer& peer, const std::string& command, int replyBytes) {
    const std::string script = "stty raw -echo; printf '\\033_G" + command +
                               "\\033\\\\'; dd bs=1 count=" + std::to_string(replyBytes) +
                               " 2>/dev/null | od -An -c | tr -s ' '";
    EXPECT_TRUE(peer.run({"sh", "-c", script}));
    std::string screen;
    for (const auto& row : peer.headless().screenRows()) {
        screen += row + "\n";
    }
    return screen;
}

TEST(HeadlessReplies, AQueryIsAnsweredThroughTheProgramsInput) {
    ImagePeer peer;
    const std::string screen = replyShown(peer, "a=q,i=31,s=1,v=1,f=24;AAAA", 12);
    EXPECT_NE(screen.find("033 _ G i = 3 1 ; O K 033 \\"), std::string::npos) << screen;
}

TEST(HeadlessReplies, AFileOfTheProgramIsLoaded) {
    nerim::test::TemporaryFolder folder;
    const auto file = folder.path() / "pixels.rgb";
    {
        std::ofstream out(file, std::ios::binary);
        out.write("\x01\x02\x03", 3);
    }
    ImagePeer peer;
    const std::string screen =
        replyShown(peer, "a=t,i=4,t=f,f=24,s=1,v=1;" + base64(file.string()), 11);
    EXPECT_NE(screen.find("033 _ G i = 4 ; O K 033 \\"), std::string::npos) << screen;
    ASSERT_TRUE(peer.store().imagesById().contains(4));
    EXPECT_EQ(peer.store().imagesById().at(4).payload->bytes(), (Bytes{1, 2, 3, 0xFF}));
}

} // namespace
} // namespace brisel::testing
