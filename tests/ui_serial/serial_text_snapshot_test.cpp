// The failure texts a connection makes on its strand come whole in the language shown when the
// console opened: the C library's message with the permission hint, the device rule.
// (The tests run as root, which opens any device node, so "Permission denied" is made here
// from its error number rather than by a real open.)
#include <cerrno>
#include <cstring>
#include <ostream>

#include <core/serial/nerim_serial_error.h>
#include <ui/serial/nerim_serial_text_snapshot.h>

#include "serial_fixture.h"

namespace nerim::test {
namespace {

struct SnapshotCase {
    const char* name;
    const char* language;
    NerimSerialError error;
    std::string expected;
};

void PrintTo(const SnapshotCase& snapshot, std::ostream* out) {
    *out << snapshot.name;
}

class SerialTextSnapshot : public SerialFixture,
                           public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(SerialTextSnapshot, FailureTextsComeInTheLanguageShown) {
    setLanguage(GetParam().language);
    const TextLookup lookup = nerimSerialTextSnapshot(*localization_);
    EXPECT_EQ(GetParam().error.description(lookup), GetParam().expected);
    // The lookup keeps its own copy: a later change of language leaves it as it was.
    setLanguage(std::string(GetParam().language) == "en" ? "zh-Hans" : "en");
    EXPECT_EQ(GetParam().error.description(lookup), GetParam().expected);
}

const std::string denied = std::strerror(EACCES);

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialTextSnapshot,
    ::testing::Values(
        SnapshotCase{"permission_chinese", "zh-Hans", NerimSerialError::posix(EACCES, "dialout"),
                     denied + "（请把当前用户加入 dialout 组）"},
        SnapshotCase{"permission_english", "en", NerimSerialError::posix(EACCES, "dialout"),
                     denied + " (add your user to the dialout group)"},
        // Without a group there is nobody to join: the C library's text alone.
        SnapshotCase{"permission_no_group", "en", NerimSerialError::posix(EACCES, ""), denied},
        SnapshotCase{"other_error", "en", NerimSerialError::posix(ENOENT, "dialout"),
                     std::strerror(ENOENT)},
        SnapshotCase{"device_rule_english", "en", NerimSerialError::invalidDevice(),
                     "Only serial devices under /dev can be connected"}),
    [](const ::testing::TestParamInfo<SnapshotCase>& info) { return info.param.name; });

} // namespace
} // namespace nerim::test
