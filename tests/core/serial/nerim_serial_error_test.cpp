/*
 * Checks the texts and fields of serial errors: errno values, the EACCES hint that names a group,
 * and the invalid device case. Descriptions go through a text function, englishText for the
 * English table or serialTextKeyAsText for the untranslated key, while what() is compared with the
 * untranslated text.
 */
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <core/serial/nerim_serial_error.h>

#include "serial_test_support.h"

namespace nerim {
namespace {

TEST(SerialErrorTest, PosixTextsAreTheCLibraryMessages) {
    for (int error : {ENOENT, EBUSY, EIO, ENXIO}) {
        EXPECT_EQ(NerimSerialError::posix(error).description(testing::englishText),
                  std::strerror(error));
        EXPECT_STREQ(NerimSerialError::posix(error).what(), std::strerror(error));
    }
    EXPECT_EQ(NerimSerialError::posix(ENOENT).kind(), NerimSerialError::Kind::posix);
    EXPECT_EQ(NerimSerialError::posix(ENOENT).errorNumber(), ENOENT);
}

TEST(SerialErrorTest, PermissionDeniedNamesTheDeviceGroup) {
    // The literal "Permission denied" holds in the C locale, which a program keeps until it calls
    // setlocale.
    EXPECT_EQ(serialPosixText(EACCES, "dialout", testing::englishText),
              "Permission denied (add your user to the dialout group)");
    EXPECT_EQ(serialPosixText(EACCES, "dialout", serialTextKeyAsText),
              "Permission denied（请把当前用户加入 dialout 组）");
    // The group given to posix() must reach what() too: uucp here, where the calls above had
    // dialout.
    EXPECT_STREQ(NerimSerialError::posix(EACCES, "uucp").what(),
                 "Permission denied（请把当前用户加入 uucp 组）");
    // Without a group there is nothing to name; other errors never get the hint.
    EXPECT_EQ(serialPosixText(EACCES, "", testing::englishText), "Permission denied");
    EXPECT_EQ(serialPosixText(EBUSY, "dialout", testing::englishText), std::strerror(EBUSY));
}

TEST(SerialErrorTest, InvalidDeviceIsTheLinuxDeviceRule) {
    auto error = NerimSerialError::invalidDevice();
    EXPECT_EQ(error.kind(), NerimSerialError::Kind::invalidDevice);
    EXPECT_EQ(error.description(testing::englishText),
              "Only serial devices under /dev can be connected");
    // what() takes no text function, so it gives the Chinese key.
    EXPECT_STREQ(error.what(), "只能连接 /dev 下的串口设备");
}

} // namespace
} // namespace nerim
