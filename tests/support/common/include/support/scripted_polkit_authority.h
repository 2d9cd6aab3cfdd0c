#pragma once
// A polkit authority on a private system bus: a dbus-daemon with a configuration of this file's
// own, and on it an object that answers org.freedesktop.PolicyKit1.Authority from a script. It
// stands in for polkitd, which cannot be scripted and would ask the session's authentication
// agent, which a test run has none of.
// Threads: the authority answers on a thread of its own; every member is lock-guarded.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace nerim::test {

class ScriptedPolkitAuthority {
public:
    enum class Answer {
        allow,
        deny,
        dismiss,            // the user closed the agent's prompt
        noAgent,            // no agent is registered: the challenge stays unanswered
        unregisteredAction, // polkit's error for an action it has no policy file for
        hold,               // no answer until answerHeld() or CancelCheckAuthorization
    };

    // One CheckAuthorization as received.
    struct Check {
        std::string subjectKind;
        std::uint32_t pid = 0;
        std::string actionID;
        std::string message; // the "polkit.message" detail
        std::uint32_t flags = 0;
        std::string cancellationID;
    };

    // Starts the bus in `folder`; with `serve` false nothing owns the authority's name on it.
    explicit ScriptedPolkitAuthority(const std::filesystem::path& folder, bool serve = true);
    ~ScriptedPolkitAuthority();
    ScriptedPolkitAuthority(const ScriptedPolkitAuthority&) = delete;
    ScriptedPolkitAuthority& operator=(const ScriptedPolkitAuthority&) = delete;

    const std::string& busAddress() const;

    // The next checks take these answers, in order; a check with none scripted is denied.
    void script(Answer answer);
    std::vector<Check> checks() const;
    // The cancellation ids of the CancelCheckAuthorization calls received.
    std::vector<std::string> cancellations() const;
    // Waits until a check is held.
    bool waitUntilHeld(std::chrono::milliseconds limit);
    // Answers the held check.
    void answerHeld(Answer answer);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace nerim::test
