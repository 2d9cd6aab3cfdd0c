// Command execution: chunk assembly, dispatch, put, delete modes and their replies, as
// scripts of commands with the replies, stored images and strips that come out.
#include <gtest/gtest.h>

#include "display_harness.h"

namespace brisel::testing {
namespace {

// One escape sequence to send: the control keys, and a payload that the cases give already in
// base64, or empty when the command carries no data.
struct Command {
    std::string keys;
    std::string payload;
};

// A script and the state it must end in. The counts default to 0, so a case that leaves them out
// still demands that nothing is stored or shown.
struct ExecutionCase {
    std::string name;
    std::vector<Command> commands;
    // In the form takeReplies gives, joined by '|'. An empty string demands silence from the whole
    // script.
    std::string replies;
    std::size_t images = 0;
    std::size_t strips = 0;
};

// Lets GoogleTest name the case in a failure instead of dumping the bytes of the struct.
void PrintTo(const ExecutionCase& c, std::ostream* out) {
    *out << c.name;
}

// One RGBA pixel, and three RGB pixels as three chunks of four characters.
const std::string pixel = base64(solid(1, 1, 1, 2, 3));

class Execution : public ::testing::TestWithParam<ExecutionCase> {};

TEST_P(Execution, RepliesStoresAndShows) {
    const ExecutionCase& c = GetParam();
    DisplayHarness h;
    // The whole script runs on one terminal before anything is checked, so the replies are those
    // of all commands in order, and the counts describe the final state only.
    for (const auto& command : c.commands) {
        h.command(command.keys, command.payload);
    }
    EXPECT_EQ(h.takeReplies(), c.replies);
    EXPECT_EQ(h.state().imagesById().size(), c.images);
    EXPECT_EQ(h.strips().size(), c.strips);
    // Deletes take strips off lines, and the buffer's own count of lines with images must follow
    // them.
    EXPECT_TRUE(h.countsAgree());
}

// "AAAA" decodes to three bytes, one pixel under f=24, so three chunks fill s=3,v=1. Two
// transmissions with I=9 get ids 1 and 2, and the put by number finds 2. Delete letters come in
// pairs: d=a, the default, takes placements away and keeps the images, d=A frees them too, even
// image 2 that was never shown. A delete with m=1 is held back; a following command that is no
// delete only completes it, which is why transmitting i=2 there gives neither a reply nor an
// image, while a following delete takes its place.
INSTANTIATE_TEST_SUITE_P(
    Cases, Execution,
    ::testing::Values(
        ExecutionCase{"TransmitRepliesWithTheId", {{"a=t,i=5,s=1,v=1", pixel}}, "Gi=5;OK", 1, 0},
        ExecutionCase{"QuietOne", {{"a=t,i=5,s=1,v=1,q=1", pixel}}, "", 1, 0},
        ExecutionCase{"QuietTwo", {{"a=t,i=5,s=1,v=1,q=2", pixel}}, "", 1, 0},
        ExecutionCase{"NumbersTakeFreshIdsAndPutFindsTheNewest",
                      {{"a=t,I=9,s=1,v=1", pixel}, {"a=t,I=9,s=1,v=1", pixel}, {"a=p,I=9", ""}},
                      "Gi=1,I=9;OK|Gi=2,I=9;OK|Gi=2,I=9;OK",
                      2,
                      1},
        ExecutionCase{
            "TransmitEchoesPWithoutPlacing", {{"a=t,i=3,p=4,s=1,v=1", pixel}}, "Gi=3,p=4;OK", 1, 0},
        ExecutionCase{"TransmitWithoutIdsKeepsNothing", {{"a=t,s=1,v=1", pixel}}, "", 0, 0},
        ExecutionCase{"DisplayWithoutIdsShowsOnceSilently", {{"a=T,s=1,v=1", pixel}}, "", 0, 1},
        ExecutionCase{"ThreeChunksOneDisplay",
                      {{"a=T,i=1,f=24,s=3,v=1,m=1", "AAAA"}, {"m=1", "AAAA"}, {"m=0", "AAAA"}},
                      "Gi=1;OK",
                      1,
                      1},
        ExecutionCase{"APutInPlaceOfTheLastChunkIsTheLastChunk",
                      {{"a=T,i=1,f=24,s=3,v=1,m=1", "AAAA"}, {"m=1", "AAAA"}, {"a=p,i=2", "AAAA"}},
                      "Gi=1;OK",
                      1,
                      1},
        ExecutionCase{"ADeleteCancelsTheTransfer",
                      {{"a=T,i=1,f=24,s=3,v=1,m=1", "AAAA"}, {"m=1", "AAAA"}, {"a=d", ""}},
                      "",
                      0,
                      0},
        ExecutionCase{"PutOfAnUnstoredId", {{"a=p,i=7", ""}}, "Gi=7;ENOENT: image not found"},
        ExecutionCase{"PutOfAnUnstoredNumber", {{"a=p,I=7", ""}}, "GI=7;ENOENT: image not found"},
        ExecutionCase{"PutOfNothing", {{"a=p", ""}}, "G;ENOENT: image not found"},
        ExecutionCase{
            "DeleteAtColumnZero", {{"a=d,d=p,x=0,y=3", ""}}, "G;EINVAL: missing cell position"},
        ExecutionCase{"DeleteOfImageWithoutId", {{"a=d,d=I", ""}}, "G;EINVAL: missing image id"},
        ExecutionCase{"DeleteOfAnUnmappedNumber", {{"a=d,d=n,I=4", ""}}, ""},
        ExecutionCase{"DeleteColumnRowAndRangeNeedTheirKeys",
                      {{"a=d,d=x", ""}, {"a=d,d=y", ""}, {"a=d,d=r,x=3", ""}},
                      "G;EINVAL: missing column|G;EINVAL: missing row|G;EINVAL: missing id range"},
        ExecutionCase{"UnsupportedUpperDeleteStillFrees",
                      {{"a=t,i=1,s=1,v=1", pixel}, {"a=d,d=B", ""}},
                      "Gi=1;OK|G;EINVAL: unsupported delete",
                      0},
        ExecutionCase{"UnsupportedLowerDeleteOnlyReplies",
                      {{"a=t,i=1,s=1,v=1", pixel}, {"a=d,d=b", ""}},
                      "Gi=1;OK|G;EINVAL: unsupported delete",
                      1},
        ExecutionCase{"DeleteVisibleKeepsTheImages",
                      {{"a=T,i=1,p=1,s=1,v=1", pixel}, {"a=d", ""}},
                      "Gi=1,p=1;OK",
                      1,
                      0},
        ExecutionCase{"UpperDeleteVisibleFreesThem",
                      {{"a=T,i=1,p=1,s=1,v=1", pixel}, {"a=t,i=2,s=1,v=1", pixel}, {"a=d,d=A", ""}},
                      "Gi=1,p=1;OK|Gi=2;OK",
                      0,
                      0},
        ExecutionCase{"ADeleteWithMoreWaitsForTheNextCommand",
                      {{"a=t,i=1,s=1,v=1", pixel}, {"a=d,d=A,m=1", ""}, {"a=t,i=2,s=1,v=1", pixel}},
                      "Gi=1;OK",
                      0},
        ExecutionCase{"ADeleteReplacesAPendingDelete",
                      {{"a=T,i=1,p=1,s=1,v=1", pixel}, {"a=d,d=A,m=1", ""}, {"a=d,d=i,i=9", ""}},
                      "Gi=1,p=1;OK",
                      1,
                      1},
        ExecutionCase{"OtherActionsAreUnsupported",
                      {{"a=f", ""}, {"a=a", ""}},
                      "G;EINVAL: unsupported action|G;EINVAL: unsupported action"}),
    [](const auto& info) { return info.param.name; });

// Stands outside the table because it needs a control sequence before the command and looks at the
// framing, which takeReplies strips; hence the raw replies.
TEST(Execution, EightBitControlsFrameTheQueryReply) {
    DisplayHarness h;
    // From here on replies use single-byte controls: 0x9F opens the command in place of ESC _ and
    // 0x9C closes it in place of ESC \.
    h.feed("\x1b G"); // S8C1T
    h.command("a=q,i=1,s=1,v=1", pixel);
    // The G can follow \x9f directly because it is no hexadecimal digit and so ends the escape.
    EXPECT_EQ(h.delegate->replies(), "\x9fGi=1;OK\x9c");
}

} // namespace
} // namespace brisel::testing
