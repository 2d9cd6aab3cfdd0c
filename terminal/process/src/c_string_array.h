#pragma once

#include <string>
#include <vector>

namespace brisel {

// A NULL-terminated array of C strings for execve, owning copies of its strings.
class CStringArray {
public:
    explicit CStringArray(const std::vector<std::string>& strings) : strings_(strings) {
        pointers_.reserve(strings_.size() + 1);
        for (auto& s : strings_) {
            pointers_.push_back(s.data());
        }
        pointers_.push_back(nullptr);
    }
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;

    char* const* data() const { return pointers_.data(); }
    std::size_t count() const { return strings_.size(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

} // namespace brisel
