/*
 * Shared helpers for the serial tests: a lookup of English texts and a recorder for connection
 * events. The recorder's handler stores events on the connection's side under a mutex and signals
 * a condition variable, on which the test thread waits until enough events or bytes have come.
 * Readers get copies taken under the same mutex.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <core/serial/nerim_serial_connection.h>
#include <core/serial/serial_texts.h>

namespace nerim::testing {

// The English table of the serial texts, as the application's localization would give it.
inline std::string englishText(std::string_view key) {
    for (const auto& text : serial_texts::all) {
        if (text.key == key) {
            return std::string(text.english);
        }
    }
    // An unknown key comes back unchanged, so a missing translation shows up as the key in a
    // failed comparison.
    return std::string(key);
}

// Collects a connection's events from its strand and lets the test wait for them.
class EventRecorder {
public:
    using Event = NerimSerialConnectionEvent;

    NerimSerialConnection::EventHandler handler() {
        // The handler captures this, so the recorder must outlive any connection that can still
        // call it.
        return [this](Event event) {
            std::lock_guard lock(mutex_);
            if (event.kind == Event::Kind::data) {
                // Bytes are copied out first, because the event is moved into events_ below.
                bytes_.insert(bytes_.end(), event.bytes.begin(), event.bytes.end());
                if (event.bytes.empty()) {
                    ++emptyData_;
                }
            }
            events_.push_back(std::move(event));
            changed_.notify_all();
        };
    }

    // The count is a total since the recorder was made, not a number of new events; false means
    // that the timeout ran out first.
    bool waitForEvents(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so events that came before the call count and
        // no wakeup is lost.
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }

    bool waitForBytes(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return bytes_.size() >= count; });
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event::Kind> kinds() const {
        std::lock_guard lock(mutex_);
        std::vector<Event::Kind> kinds;
        kinds.reserve(events_.size());
        for (const auto& event : events_) {
            kinds.push_back(event.kind);
        }
        return kinds;
    }
    // Every data event's bytes, joined.
    std::vector<std::uint8_t> bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::size_t emptyDataEvents() const {
        std::lock_guard lock(mutex_);
        return emptyData_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::uint8_t> bytes_;
    std::size_t emptyData_ = 0;
};

} // namespace nerim::testing
