#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

namespace nerim {

// Change notifications of a model: every observer is told before each change of a published
// field. Owning executor: the model's; observers run there, synchronously.
class NerimObservers {
public:
    // Ends the observation when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<std::map<std::size_t, std::function<void()>>> table,
                     std::size_t key)
            : table_(std::move(table)), key_(key) {}
        Subscription(Subscription&&) = default;
        // Replacing a subscription ends the one it held.
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                end();
                table_ = std::move(other.table_);
                key_ = other.key_;
            }
            return *this;
        }
        ~Subscription() { end(); }

    private:
        void end() {
            if (auto table = table_.lock()) {
                table->erase(key_);
            }
            table_.reset();
        }

        std::weak_ptr<std::map<std::size_t, std::function<void()>>> table_;
        std::size_t key_ = 0;
    };

    [[nodiscard]] Subscription observe(std::function<void()> willChange) {
        const auto key = nextKey_++;
        table_->emplace(key, std::move(willChange));
        return Subscription(table_, key);
    }

    void willChange() const {
        // A copy: an observer may end its own observation.
        const auto observers = *table_;
        for (const auto& [key, observer] : observers) {
            observer();
        }
    }

private:
    std::shared_ptr<std::map<std::size_t, std::function<void()>>> table_ =
        std::make_shared<std::map<std::size_t, std::function<void()>>>();
    std::size_t nextKey_ = 0;
};

} // namespace nerim
