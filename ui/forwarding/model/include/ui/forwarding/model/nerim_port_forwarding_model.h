#pragma once

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include <core/client/nerim_client.h>
#include <core/forwarding/nerim_tcp_forward_listener.h>
#include <core/forwarding/nerim_tcp_forward_rule.h>
#include <core/identity/uuid.h>
#include <core/platform/clock.h>
#include <core/platform/task.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <ui/forwarding/model/nerim_forward_rule_store.h>
#include <ui/model/nerim_host_workspace_services.h>
#include <ui/model/nerim_observers.h>

namespace nerim {

// What a forwarding model runs with: its own executor (the GUI executor in the application),
// the core executor and continuous clock of its listeners, the defaults that keep the rules and
// the text lookup of its messages. All outlive the model.
struct NerimPortForwardingEnvironment {
    asio::any_io_executor mainExecutor;
    asio::any_io_executor coreExecutor;
    const ContinuousClock* clock = nullptr;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<const NerimLocalization> localization;
};

// The per-host owner of TCP port forwarding: the host's rules (kept in the defaults), one
// loopback listener per running rule over the host's current client, and what the views show.
// It has no retry of its own: the host workspace hands it a new client after a reconnect, and
// the rules still wanted or marked to start on connect start again.
// Owning executor: environment.mainExecutor; every member is called there, observers are told
// there after each change of a published field, and its tasks hold it weakly. Destroying it
// (on that executor) cancels its tasks and stops every listener, so the ports are free again;
// nothing is written then.
class NerimPortForwardingModel final
    : public NerimPortForwardingControl,
      public std::enable_shared_from_this<NerimPortForwardingModel> {
    struct Private {};

public:
    static constexpr std::size_t maximumRules = NerimForwardRuleStore::maximumRules;

    static std::shared_ptr<NerimPortForwardingModel>
    make(UUID hostID, NerimPortForwardingEnvironment environment);
    NerimPortForwardingModel(Private, UUID hostID, NerimPortForwardingEnvironment environment);
    ~NerimPortForwardingModel() override;
    NerimPortForwardingModel(const NerimPortForwardingModel&) = delete;
    NerimPortForwardingModel& operator=(const NerimPortForwardingModel&) = delete;

    // Published state; observers are told after each change.
    NerimObservers& observers() { return observers_; }
    const std::vector<NerimTCPForwardRule>& rules() const { return rules_; }
    const std::vector<UUID>& detailTabs() const { return detailTabs_; }
    bool supported() const { return supported_; }
    bool connected() const { return connected_; }
    const std::set<UUID>& starting() const { return starting_; }
    const std::map<UUID, std::string>& errors() const { return errors_; }
    const std::map<UUID, std::shared_ptr<NerimTCPForwardListener>>& listeners() const {
        return listeners_;
    }

    // Lookups over the published state.
    const NerimTCPForwardRule* rule(const UUID& id) const;
    std::shared_ptr<NerimTCPForwardListener> listener(const UUID& id) const;
    std::optional<std::string> error(const UUID& id) const;

    // Unpublished state.
    const std::set<UUID>& desired() const { return desired_; }
    const std::string& key() const { return store_.key(); }
    const NerimLocalization& localization() const { return *environment_.localization; }

    // NerimPortForwardingControl.
    void setClient(std::shared_ptr<NerimClient> client) override;
    void clearDesired() override;
    void setOnConnectionFailure(ConnectionFailure callback) override;

    // Does nothing without forwarding support or a client, for an unknown rule, or for a rule
    // listening or starting.
    void start(const UUID& id);
    void stop(const UUID& id);
    // Validates the rule and refuses a ninth one (NerimProtocolError unexpectedMessage with the
    // localized "最多保存 8 个端口映射"); then stops it, stores the list and starts it again when
    // it was wanted. Nothing changes when it throws (also when the defaults cannot be written).
    void save(NerimTCPForwardRule rule);
    // Closes the rule's tab, stops it, removes it and stores the list. Throws
    // std::system_error when the defaults cannot be written; nothing changes then.
    void deleteRule(const UUID& id);
    void openDetail(const UUID& id);
    // The host screens close a rule's tab.
    void closeDetail(const UUID& id);

    // The text a failure shows in `errors`: the forwarding server codes in words, else the
    // error's own text.
    static std::string errorText(const std::exception_ptr& error,
                                 const NerimLocalization& localization);

private:
    using Weak = std::weak_ptr<NerimPortForwardingModel>;
    using Listener = std::shared_ptr<NerimTCPForwardListener>;

    void changed() const { observers_.willChange(); }
    void stopAll();
    void stopQuietly(const UUID& id);
    void persist(const std::vector<NerimTCPForwardRule>& rules);
    Listener makeListener(const NerimTCPForwardRule& rule);
    void watch(const UUID& id, const Listener& listener);
    bool isCurrentAttempt(const UUID& id, const UUID& token) const;
    void startSucceeded(const UUID& id, const Listener& listener);
    void startFailed(const UUID& id, const std::exception_ptr& error);
    void applySupport(std::uint64_t generation, bool supported);

    static asio::awaitable<void> checkSupport(Weak weak, std::shared_ptr<NerimClient> client,
                                              std::uint64_t generation);
    static asio::awaitable<void> runStart(Weak weak, Listener listener, UUID id, UUID token);

    NerimPortForwardingEnvironment environment_;
    NerimForwardRuleStore store_;
    NerimObservers observers_;

    // Published.
    std::vector<NerimTCPForwardRule> rules_;
    std::vector<UUID> detailTabs_;
    bool supported_ = false;
    bool connected_ = false;
    std::set<UUID> starting_;
    std::map<UUID, std::string> errors_;
    std::map<UUID, Listener> listeners_;

    // Unpublished.
    ConnectionFailure onConnectionFailure_;
    std::shared_ptr<NerimClient> client_;
    std::uint64_t generation_ = 0;
    std::set<UUID> desired_;
    std::map<UUID, UUID> attempts_;
    std::map<UUID, Task<void>> tasks_;
    Task<void> connectTask_;
};

} // namespace nerim
