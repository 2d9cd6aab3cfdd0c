/*
 * Lists serial ports by name and sysfs entries alone. The by-id links are collected first,
 * together with the nodes they resolve to; kernel nodes are then added unless a link already
 * stands for them, and the result is sorted with ICU. File-system errors are taken as error codes
 * and turn into fewer entries rather than exceptions.
 */
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <core/serial/serial_port_scan.h>

namespace nerim {
namespace {

namespace fs = std::filesystem;

bool isRealUart(const fs::path& sysRoot, const std::string& name) {
    std::ifstream type(sysRoot / "class" / "tty" / name / "type");
    long value = 0;
    // A missing, unreadable or non-numeric file fails the extraction and counts as no UART, as
    // does a 0.
    return static_cast<bool>(type >> value) && value != 0;
}

bool isKernelSerialNode(const fs::path& sysRoot, const std::string& name) {
    if (name.starts_with("ttyUSB") || name.starts_with("ttyACM")) {
        return true;
    }
    return name.starts_with("ttyS") && isRealUart(sysRoot, name);
}

// The names in `directory`, or nothing when it cannot be listed completely.
std::optional<std::vector<std::string>> namesIn(const fs::path& directory) {
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        names.push_back(entries->path().filename().string());
    }
    // A failed increment() makes the iterator equal to the end, so the loop stops as if it were
    // done; this check tells the two cases apart.
    if (error) {
        return std::nullopt;
    }
    return names;
}

// A path that cannot be resolved stands for itself. A dangling by-id link is therefore still
// listed, but hides no kernel node.
fs::path resolvedOrSelf(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? path : resolved;
}

// Foundation's localizedStandardCompare: the user's locale, case-insensitive, numeric.
void sortAsNames(std::vector<std::string>& paths) {
    // The C locale maps to en_US_POSIX, whose tailoring orders by code point (capitals first);
    // the root order is what a person expects there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") {
        locale = icu::Locale::getRoot();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        // Without a collator the order is plain byte order: capitals first, and "ttyUSB10" before
        // "ttyUSB2".
        std::sort(paths.begin(), paths.end());
        return;
    }
    // Secondary strength ignores case but still tells accented letters apart; numeric collation
    // puts "ttyUSB2" before "ttyUSB10".
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    std::sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
        UErrorCode compareStatus = U_ZERO_ERROR;
        auto order = collator->compareUTF8(a, b, compareStatus);
        if (U_FAILURE(compareStatus) || order == UCOL_EQUAL) {
            // Names that differ only in case collate as equal; comparing bytes gives them a fixed
            // order, so the list does not depend on the order of the directory.
            return a < b;
        }
        return order == UCOL_LESS;
    });
}

} // namespace

std::vector<std::string> scanSerialPorts(const fs::path& devRoot, const fs::path& sysRoot) {
    auto names = namesIn(devRoot);
    if (!names) {
        return {};
    }
    std::vector<std::string> ports;
    std::set<fs::path> linkedNodes;
    const fs::path byId = devRoot / "serial" / "by-id";
    // The by-id directory may well be absent, so failing to list it just means no links.
    for (const auto& link : namesIn(byId).value_or(std::vector<std::string>{})) {
        ports.push_back((byId / link).string());
        // If a link resolves to /dev/ttyUSB0, that node goes into the set and the loop below skips
        // "ttyUSB0".
        linkedNodes.insert(resolvedOrSelf(byId / link));
    }
    for (const auto& name : *names) {
        // The node is resolved as well, so both sides compare as canonical paths even when
        // `devRoot` itself contains a link.
        if (isKernelSerialNode(sysRoot, name) &&
            !linkedNodes.contains(resolvedOrSelf(devRoot / name))) {
            ports.push_back((devRoot / name).string());
        }
    }
    sortAsNames(ports);
    return ports;
}

} // namespace nerim
