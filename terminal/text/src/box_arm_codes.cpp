/*
 * Looks up which arms a box-drawing character has, and how heavy each one is, from a single
 * decimal number per code point. The digits are unpacked on each call, and a marker value tells
 * the caller to draw the character another way.
 */
#include "box_arm_codes.h"

namespace brisel {

namespace {

// Four digits up, right, down, left per code point from U+2500; 9999 marks the characters
// drawn by their own routines.
constexpr std::array<std::uint16_t, 128> armTable = {
    // 2500
    101,
    202,
    1010,
    2020,
    9999,
    9999,
    9999,
    9999,
    9999,
    9999,
    9999,
    9999,
    110,
    210,
    120,
    220,
    // 2510
    11,
    12,
    21,
    22,
    1100,
    1200,
    2100,
    2200,
    1001,
    1002,
    2001,
    2002,
    1110,
    1210,
    2110,
    1120,
    // 2520
    2120,
    2210,
    1220,
    2220,
    1011,
    1012,
    2011,
    1021,
    2021,
    2012,
    1022,
    2022,
    111,
    112,
    211,
    212,
    // 2530
    121,
    122,
    221,
    222,
    1101,
    1102,
    1201,
    1202,
    2101,
    2102,
    2201,
    2202,
    1111,
    1112,
    1211,
    1212,
    // 2540
    2111,
    1121,
    2121,
    2112,
    2211,
    1122,
    1221,
    2212,
    1222,
    2122,
    2221,
    2222,
    9999,
    9999,
    9999,
    9999,
    // 2550
    303,
    3030,
    310,
    130,
    330,
    13,
    31,
    33,
    1300,
    3100,
    3300,
    1003,
    3001,
    3003,
    1310,
    3130,
    // 2560
    3330,
    1013,
    3031,
    3033,
    313,
    131,
    333,
    1303,
    3101,
    3303,
    1313,
    3131,
    3333,
    9999,
    9999,
    9999,
    // 2570
    9999,
    9999,
    9999,
    9999,
    1,
    1000,
    100,
    10,
    2,
    2000,
    200,
    20,
    201,
    1020,
    102,
    2010,
};

} // namespace

std::optional<BoxArms> boxArmsOf(std::uint32_t codePoint) {
    if (codePoint < 0x2500 || codePoint > 0x257F) {
        return std::nullopt;
    }
    // The range check above keeps the index within 0 to 127, one entry for each code point from
    // U+2500 to U+257F.
    const std::uint16_t code = armTable[codePoint - 0x2500];
    // Tested before unpacking, as 9999 would otherwise split into four arms of weight 9.
    if (code == 9999) {
        return std::nullopt;
    }
    // Entries below 1000 have no up arm: U+2552 holds 310, which gives up 0, right 3, down 1, left
    // 0.
    return BoxArms{static_cast<std::uint8_t>(code / 1000),
                   static_cast<std::uint8_t>(code / 100 % 10),
                   static_cast<std::uint8_t>(code / 10 % 10), static_cast<std::uint8_t>(code % 10)};
}

} // namespace brisel
