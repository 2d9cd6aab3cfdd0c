#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace brisel {

/// One "Parser.Parse" interval per parse call while BRISEL_PROFILE is "1" (read once per
/// process). Lines go to standard error under the category "ParserProfile".
class ParserProfileInterval {
public:
    explicit ParserProfileInterval(std::size_t bytes);
    ~ParserProfileInterval();
    ParserProfileInterval(const ParserProfileInterval&) = delete;
    ParserProfileInterval& operator=(const ParserProfileInterval&) = delete;

    static bool enabled();

private:
    bool active;
    std::uint64_t identifier = 0;
    std::size_t bytes;
    std::chrono::steady_clock::time_point start;
};

} // namespace brisel
