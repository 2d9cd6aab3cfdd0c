/*
 * Checks how wait status words are decoded, comparing the exit value, its optional code and its
 * text in turn, and then how a failed launch is reported.
 */
#include <gtest/gtest.h>

#include <terminal/process/process_exit.h>

namespace brisel {
namespace {

TEST(ProcessExit, DecodesWaitStatusWords) {
    struct Case {
        int status;
        ProcessExit exit;
        std::optional<std::int32_t> code;
        std::string description;
    };
    // A normal exit keeps its code in the second byte, so 768 is 3 * 256; a signal sits in the low
    // seven bits, and 0x80 is the core dump flag beside signal 11.
    const Case cases[] = {
        {0, ProcessExit::exited(0), 0, "exited 0"},
        {256, ProcessExit::exited(1), 1, "exited 1"},
        {768, ProcessExit::exited(3), 3, "exited 3"},
        {32512, ProcessExit::exited(127), 127, "exited 127"},
        {9, ProcessExit::signaled(9), std::nullopt, "killed by signal 9 (Killed)"},
        {0x80 | 11, ProcessExit::signaled(11), std::nullopt,
         "killed by signal 11 (Segmentation fault)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ProcessExit exit = ProcessExit::fromWaitStatus(c.status);
        EXPECT_EQ(exit, c.exit);
        EXPECT_EQ(exit.exitCode(), c.code);
        EXPECT_EQ(exit.description(), c.description);
    }
    auto failed = ProcessExit::launchFailed("cannot run /x: No such file or directory");
    EXPECT_EQ(failed.exitCode(), std::nullopt);
    EXPECT_EQ(failed.description(), "cannot run /x: No such file or directory");
}

} // namespace
} // namespace brisel
