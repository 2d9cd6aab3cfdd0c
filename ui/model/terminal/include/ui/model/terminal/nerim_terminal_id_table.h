#pragma once

// Values by style or hyperlink id, looked up once per cell. The replica hands out small ids
// counted from 1, so those live in a vector indexed by id; any larger id (only a state that
// did not come through the replica has one) goes to a hash map.

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

namespace nerim {

template <class Id, class Value>
class NerimTerminalIdTable {
public:
    static constexpr Id denseLimit = 1 << 16;

    // Replaces an earlier value of the id.
    void assign(Id id, Value value) {
        if (id < denseLimit) {
            if (dense_.size() <= std::size_t(id)) {
                dense_.resize(std::size_t(id) + 1);
            }
            dense_[std::size_t(id)] = std::move(value);
        } else {
            sparse_.insert_or_assign(id, std::move(value));
        }
    }

    const Value* find(Id id) const {
        if (id < denseLimit) {
            return std::size_t(id) < dense_.size() && dense_[std::size_t(id)]
                       ? &*dense_[std::size_t(id)]
                       : nullptr;
        }
        const auto found = sparse_.find(id);
        return found == sparse_.end() ? nullptr : &found->second;
    }

private:
    std::vector<std::optional<Value>> dense_;
    std::unordered_map<Id, Value> sparse_;
};

} // namespace nerim
