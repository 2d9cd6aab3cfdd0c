#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace nerim {

// The error convention of the code base: one exception type per error enumeration, with its
// `kind()` and the exact text the user sees as what(). An error derives from Error<Kind, Self>:
// `Kind` is its enumeration (void for an error of one fixed meaning, which then has no kind()),
// `Self` the error type itself, so that every error stays a type of its own. Two errors of a
// type are equal when their kinds and texts are.
template <class K, class Self>
class Error : public std::exception {
    static constexpr bool hasKind = !std::is_void_v<K>;
    struct NoKind {
        friend bool operator==(NoKind, NoKind) = default;
    };
    using StoredKind = std::conditional_t<hasKind, K, NoKind>;

public:
    using Kind = K;

    Kind kind() const noexcept requires hasKind { return kind_; }
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const Self& a, const Self& b) noexcept {
        const Error& x = a;
        const Error& y = b;
        return x.kind_ == y.kind_ && x.text_ == y.text_;
    }

protected:
    Error(StoredKind kind, std::string text) requires hasKind : kind_(kind),
                                                                text_(std::move(text)) {}
    explicit Error(std::string text) requires(!hasKind) : text_(std::move(text)) {}

    const std::string& text() const noexcept { return text_; }

private:
    [[no_unique_address]] StoredKind kind_{};
    std::string text_;
};

} // namespace nerim
