/*
 * Maps strings to 16-bit codes and back through one mutex-guarded table shared by the whole
 * process. Interning a text that is already live adds a reference to its code, so each successful
 * intern needs a release of its own. The last release drops the text and queues the code for
 * reuse, so a code kept beyond that may later name another text. Code 0 is never handed out.
 */
#include <cassert>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <terminal/model/tiny_atom.h>

namespace brisel {
namespace {

// The process-wide table. Equal texts share one code; a code is free again once its last
// reference is released, so a long-lived process never runs out of hyperlink codes.
class AtomTable {
public:
    static AtomTable& shared() {
        static AtomTable table;
        return table;
    }

    // Fails only when every code up to maximumCode is held, since freed codes are tried first and
    // unused ones next.
    std::optional<TinyAtom> intern(std::string_view value) {
        std::lock_guard lock(mutex_);
        if (auto found = codes_.find(std::string(value)); found != codes_.end()) {
            auto& entry = entries_[found->second];
            ++entry.references;
            return TinyAtom{found->second};
        }
        std::uint16_t code = 0;
        if (!freeCodes_.empty()) {
            // Oldest freed first, so a code just given back is the last to be seen again.
            code = freeCodes_.front();
            freeCodes_.pop_front();
        } else if (highest_ < TinyAtom::maximumCode) {
            code = ++highest_;
        } else {
            return std::nullopt;
        }
        auto& entry = entries_[code];
        entry.value = std::string(value);
        entry.references = 1;
        codes_.emplace(entry.value, code);
        return TinyAtom{code};
    }

    std::optional<std::string> lookup(std::uint16_t code) {
        std::lock_guard lock(mutex_);
        const auto& entry = entries_[code];
        // A zero count marks a slot that is free or was never used.
        if (entry.references == 0) {
            return std::nullopt;
        }
        return entry.value;
    }

    // One lock covers the whole batch. A code that appears twice in a span gives back two
    // references.
    template <typename Codes>
    void release(const Codes& codes) {
        std::lock_guard lock(mutex_);
        for (std::uint16_t code : codes) {
            releaseLocked(code);
        }
    }

    std::size_t liveCount() {
        std::lock_guard lock(mutex_);
        // Counts distinct live texts, not the references to them.
        return codes_.size();
    }

private:
    struct Entry {
        std::string value;
        std::uint32_t references = 0;
    };

    // The caller must hold mutex_.
    void releaseLocked(std::uint16_t code) {
        if (code == 0 || code > TinyAtom::maximumCode) {
            return;
        }
        auto& entry = entries_[code];
        // Without this check an extra release would wrap the unsigned count and queue nothing,
        // leaving a dead code marked as live.
        if (entry.references == 0) {
            return;
        }
        if (--entry.references == 0) {
            // The erase must come before the text is cleared, because the text is the key.
            codes_.erase(entry.value);
            entry.value = std::string();
            freeCodes_.push_back(code);
        }
    }

    std::mutex mutex_;
    // Sized once with a slot for each code, so a code is its own index; slot 0 stays unused.
    std::vector<Entry> entries_ = std::vector<Entry>(std::size_t{TinyAtom::maximumCode} + 1);
    std::unordered_map<std::string, std::uint16_t> codes_;
    std::deque<std::uint16_t> freeCodes_;
    std::uint16_t highest_ = 0;
};

} // namespace

std::optional<TinyAtom> TinyAtom::intern(std::string_view value) {
    return AtomTable::shared().intern(value);
}

std::optional<std::string> TinyAtom::lookup(std::uint16_t code) {
    if (code == 0) {
        return std::nullopt;
    }
    return AtomTable::shared().lookup(code);
}

void TinyAtom::release(std::uint16_t code) {
    if (code == 0) {
        return;
    }
    const std::uint16_t one[] = {code};
    AtomTable::shared().release(one);
}

void TinyAtom::release(std::span<const std::uint16_t> codes) {
    AtomTable::shared().release(codes);
}

void TinyAtom::release(const std::set<std::uint16_t>& codes) {
    AtomTable::shared().release(codes);
}

void TinyAtom::release(const std::unordered_set<std::uint16_t>& codes) {
    AtomTable::shared().release(codes);
}

std::size_t TinyAtom::liveCount() {
    return AtomTable::shared().liveCount();
}

} // namespace brisel
