#pragma once

#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include <protocol/message_equality.h>

namespace nerim {

// One local id for each distinct definition (a style or a hyperlink message, its `id` field
// aside), so that equal definitions from different messages share an id. Ids start at 1; a
// released id is handed out again before a new one.
template <typename Definition, typename ID>
class NerimInternedDefinitions {
public:
    // The definitions by local id, each carrying its id.
    const std::map<ID, Definition>& byID() const noexcept { return byID_; }

    // The local id of `definition`'s content, recorded now when it is new.
    ID intern(const Definition& definition) {
        Definition key = definition;
        key.set_id(0);
        if (const auto found = idsByDefinition_.find(key); found != idsByDefinition_.end()) {
            return found->second;
        }
        ID id = 0;
        if (!freeIDs_.empty()) {
            id = freeIDs_.back();
            freeIDs_.pop_back();
        } else {
            id = nextID_++;
        }
        Definition stored = key;
        stored.set_id(id);
        byID_[id] = std::move(stored);
        idsByDefinition_.emplace(std::move(key), id);
        return id;
    }

    // Releases every id for which `used(id)` is false.
    template <typename Used>
    void releaseUnless(const Used& used) {
        for (auto it = byID_.begin(); it != byID_.end();) {
            const ID id = it->first;
            if (!used(id)) {
                Definition key = it->second;
                key.set_id(0);
                idsByDefinition_.erase(key);
                freeIDs_.push_back(id);
                it = byID_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void clear() {
        byID_.clear();
        idsByDefinition_.clear();
        freeIDs_.clear();
        nextID_ = 1;
    }

private:
    std::map<ID, Definition> byID_;
    std::unordered_map<Definition, ID, MessageHash, MessageEqual> idsByDefinition_;
    std::vector<ID> freeIDs_;
    ID nextID_ = 1;
};

} // namespace nerim
