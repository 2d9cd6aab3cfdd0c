#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace nerim {

// A user-facing text of the serial code: the Chinese key the localization looks up, and its
// English entry for the English table.
struct SerialText {
    std::string_view key;
    std::string_view english;
};

// Turns a key into the text to show (the application passes its localization).
using TextLookup = std::function<std::string(std::string_view key)>;

// The lookup that shows every key as it stands.
std::string serialTextKeyAsText(std::string_view key);

namespace serial_texts {

inline constexpr SerialText none{"无", "None"};
inline constexpr SerialText even{"偶校验", "Even"};
inline constexpr SerialText odd{"奇校验", "Odd"};
inline constexpr SerialText hardware{"RTS/CTS", "RTS/CTS"};
inline constexpr SerialText software{"XON/XOFF", "XON/XOFF"};
// Linux wording of the device rule: any serial device node under /dev.
inline constexpr SerialText invalidDevice{"只能连接 /dev 下的串口设备",
                                          "Only serial devices under /dev can be connected"};
// Follows the C library's "Permission denied"; "%@" is the device's group.
inline constexpr SerialText permissionHint{"（请把当前用户加入 %@ 组）",
                                           " (add your user to the %@ group)"};

inline constexpr std::array all{none, even, odd, hardware, software, invalidDevice, permissionHint};

} // namespace serial_texts
} // namespace nerim
