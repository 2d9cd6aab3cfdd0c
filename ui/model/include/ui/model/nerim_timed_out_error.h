#pragma once

#include <exception>
#include <string>

namespace nerim {

class NerimLocalization;

// A request that did not answer in time; what() is the localized "请求超时。".
class NerimTimedOutError : public std::exception {
public:
    enum class Kind { timedOut };

    explicit NerimTimedOutError(const NerimLocalization& localization);

    Kind kind() const noexcept { return Kind::timedOut; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

} // namespace nerim
