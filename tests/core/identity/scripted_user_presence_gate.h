#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <core/identity/nerim_keychain_error.h>
#include <core/identity/user_presence_gate.h>
#include <core/platform/cancellation.h>

namespace nerim::test {

// Stands in for the desktop's authentication agent, which cannot answer in a
// test run: each confirmation takes the next scripted answer.
class ScriptedUserPresenceGate final : public UserPresenceGate {
public:
    enum class Answer { confirm, refuse, unavailable };

    void script(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(answer);
    }
    // Runs inside the next confirmation, before it answers.
    void onAsk(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<std::string> reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }

    asio::awaitable<void> confirmPresence(std::string reason) override {
        Answer answer = Answer::unavailable;
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            reasons_.push_back(reason);
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
            hook.swap(hook_);
        }
        if (hook) {
            hook();
        }
        switch (answer) {
        case Answer::confirm:
            co_return;
        case Answer::refuse:
            throw NerimKeychainError(NerimKeychainError::Kind::authenticationFailed);
        case Answer::unavailable:
            throw NerimKeychainError(NerimKeychainError::Kind::authenticationUnavailable);
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<std::string> reasons_;
    std::function<void()> hook_;
};

} // namespace nerim::test
