#pragma once

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace nerim {

// What a task or a continuation delivers for a result type T: std::monostate stands for void.
template <class T>
using ResultValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// A value or the error that took its place.
template <class T>
class Outcome {
public:
    using Value = ResultValue<T>;

    static Outcome success(Value value) {
        return Outcome(std::in_place_index<0>, std::move(value));
    }
    static Outcome failure(std::exception_ptr error) {
        return Outcome(std::in_place_index<1>, std::move(error));
    }

    bool hasValue() const { return data_.index() == 0; }
    const std::exception_ptr& error() const { return std::get<1>(data_); }

    // Returns the value or rethrows the error.
    T take() && {
        if (data_.index() == 1) {
            std::rethrow_exception(std::get<1>(data_));
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(std::get<0>(data_));
        }
    }

private:
    template <std::size_t I, class A>
    Outcome(std::in_place_index_t<I> index, A&& a) : data_(index, std::forward<A>(a)) {}

    std::variant<Value, std::exception_ptr> data_;
};

} // namespace nerim
