#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nerim {

// The serial devices of this machine, as paths under `devRoot`: ttyUSB*, ttyACM*, the ttyS*
// nodes that /sys/class/tty/<name>/type (under `sysRoot`) marks as a real UART (not 0), and
// serial/by-id/*. A kernel node that a by-id link points to is listed once, under the by-id
// name, which names the adapter and survives re-plugging. Sorted as people sort names:
// case-insensitive, digit runs by value. Nothing is opened (opening raises DTR, which resets
// many boards). A `devRoot` that cannot be listed gives an empty list.
// Blocking file-system reads of a few entries; any thread.
std::vector<std::string> scanSerialPorts(const std::filesystem::path& devRoot = "/dev",
                                         const std::filesystem::path& sysRoot = "/sys");

} // namespace nerim
