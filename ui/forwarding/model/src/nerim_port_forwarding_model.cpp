/*
 * Runs a host's forward rules as listeners over its current client. A new client is first asked
 * for forwarding support; a positive answer starts the wanted rules, and each start runs as a task
 * that ends in success or failure. Since the client, a rule or the model itself can change while a
 * task waits, results are checked before they touch state: the support answer by a generation
 * number, a start by a random token per rule. Desired ids outlive a change of client, which is how
 * rules come back after a reconnect.
 */
#include <algorithm>
#include <utility>

#include <protocol/nerim_protocol_error.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>

namespace nerim {

// The model must live in a shared_ptr, because its tasks and listener callbacks take
// weak_from_this().
std::shared_ptr<NerimPortForwardingModel>
NerimPortForwardingModel::make(UUID hostID, NerimPortForwardingEnvironment environment) {
    return std::make_shared<NerimPortForwardingModel>(Private{}, hostID, std::move(environment));
}

// The store keeps a reference to the defaults, so it is built from the member environment_, which
// is declared before it and holds the shared owner.
NerimPortForwardingModel::NerimPortForwardingModel(Private, UUID hostID,
                                                   NerimPortForwardingEnvironment environment)
    : environment_(std::move(environment)), store_(*environment_.defaults, hostID),
      rules_(store_.load()) {}

// A listener still starting is not in listeners_; its runStart finds the model gone and stops it.
NerimPortForwardingModel::~NerimPortForwardingModel() {
    connectTask_.cancel();
    for (auto& [id, task] : tasks_) {
        task.cancel();
    }
    for (auto& [id, listener] : listeners_) {
        listener->stop();
    }
}

// The pointer reaches into rules_ and is invalid once save or deleteRule replaces the list.
const NerimTCPForwardRule* NerimPortForwardingModel::rule(const UUID& id) const {
    auto found = std::ranges::find(rules_, id, &NerimTCPForwardRule::id);
    return found == rules_.end() ? nullptr : &*found;
}

std::shared_ptr<NerimTCPForwardListener> NerimPortForwardingModel::listener(const UUID& id) const {
    auto found = listeners_.find(id);
    return found == listeners_.end() ? nullptr : found->second;
}

std::optional<std::string> NerimPortForwardingModel::error(const UUID& id) const {
    auto found = errors_.find(id);
    return found == errors_.end() ? std::nullopt : std::optional(found->second);
}

// stopAll leaves desired_ alone, so rules that ran on the old client start again on the new one.
// Until the new client answers, supported_ is false and start does nothing. A null client just
// leaves the host disconnected.
void NerimPortForwardingModel::setClient(std::shared_ptr<NerimClient> client) {
    ++generation_;
    connectTask_.cancel();
    connectTask_ = {};
    stopAll();
    client_ = std::move(client);
    connected_ = client_ != nullptr;
    supported_ = false;
    changed();
    if (!client_) {
        return;
    }
    connectTask_ = Task<void>::spawn(environment_.mainExecutor, weak_from_this(),
                                     [client = client_, generation = generation_](Weak weak) {
                                         return checkSupport(std::move(weak), client, generation);
                                     });
}

asio::awaitable<void> NerimPortForwardingModel::checkSupport(Weak weak,
                                                             std::shared_ptr<NerimClient> client,
                                                             std::uint64_t generation) {
    const bool answer = co_await client->supportsTCPForwarding();
    const bool cancelled = co_await isTaskCancelled();
    // Locked only after both awaits, so a slow answer does not keep the model alive.
    auto self = weak.lock();
    if (!self || cancelled) {
        co_return;
    }
    self->applySupport(generation, answer);
}

void NerimPortForwardingModel::applySupport(std::uint64_t generation, bool supported) {
    // If the question went out under generation 4 and setClient has since made it 5, the answer
    // belongs to the old client and is dropped.
    if (generation != generation_) {
        return;
    }
    supported_ = supported;
    changed();
    if (!supported) {
        return;
    }
    // A copy, because start inserts into desired_ during the loop below. As a set it also starts a
    // rule once when it is both wanted and marked to restore.
    auto wanted = desired_;
    for (const auto& rule : rules_) {
        if (rule.restoreOnConnect) {
            wanted.insert(rule.id);
        }
    }
    for (const auto& id : wanted) {
        start(id);
    }
}

// Running listeners stay up; after the next client change only rules marked restoreOnConnect start
// by themselves.
void NerimPortForwardingModel::clearDesired() {
    desired_.clear();
}

// An empty callback turns the report off; flow errors then only show as text.
void NerimPortForwardingModel::setOnConnectionFailure(ConnectionFailure callback) {
    onConnectionFailure_ = std::move(callback);
}

void NerimPortForwardingModel::stopAll() {
    for (auto& [id, task] : tasks_) {
        task.cancel();
    }
    tasks_.clear();
    // Without its token, a start still under way can no longer count as current and stops its own
    // listener.
    attempts_.clear();
    starting_.clear();
    // The map is emptied before any listener stops, so a notification sent while stopping no
    // longer finds its listener here and is ignored.
    auto taken = std::exchange(listeners_, {});
    changed();
    for (auto& [id, listener] : taken) {
        listener->stop();
    }
}

void NerimPortForwardingModel::start(const UUID& id) {
    const auto* found = rule(id);
    if (!supported_ || !client_ || !found || listeners_.contains(id) || starting_.contains(id)) {
        return;
    }
    // Wanted from the request on, not from success; a failed start takes it out again.
    desired_.insert(id);
    starting_.insert(id);
    errors_.erase(id);
    // Tells attempts for one rule apart. After start, stop and start again, the first attempt
    // still holds the old token while attempts_ has the new one, so its late result is discarded.
    const auto token = UUID::random();
    attempts_[id] = token;
    auto listener = makeListener(*found);
    // The callbacks are set before the listener starts, but do nothing until startSucceeded puts
    // it into listeners_.
    watch(id, listener);
    tasks_[id] = Task<void>::spawn(environment_.mainExecutor, weak_from_this(),
                                   [listener, id, token](Weak weak) {
                                       return runStart(std::move(weak), listener, id, token);
                                   });
    changed();
}

NerimPortForwardingModel::Listener
NerimPortForwardingModel::makeListener(const NerimTCPForwardRule& rule) {
    // Client and rule are captured by value: this listener keeps the pair it was made with, even
    // after setClient or save changes the model's own.
    auto open = [client = client_, rule] { return client->openTCPForward(rule); };
    return NerimTCPForwardListener::make(
        rule, std::move(open),
        {environment_.coreExecutor, environment_.mainExecutor, environment_.clock});
}

void NerimPortForwardingModel::watch(const UUID& id, const Listener& listener) {
    Weak weak = weak_from_this();
    // Weak, since the listener stores these callbacks and a strong pointer would make it own
    // itself.
    std::weak_ptr<NerimTCPForwardListener> weakListener = listener;
    // Each notification acts only while this very listener is the rule's running one.
    auto current = [weak, weakListener, id]() -> std::shared_ptr<NerimPortForwardingModel> {
        auto self = weak.lock();
        auto running = weakListener.lock();
        if (!self || !running) {
            return nullptr;
        }
        auto found = self->listeners_.find(id);
        if (found == self->listeners_.end() || found->second != running) {
            return nullptr;
        }
        return self;
    };
    listener->setOnChange([current] {
        if (auto self = current()) {
            self->changed();
        }
    });
    listener->setOnListenerError([current, id](std::exception_ptr error) {
        auto self = current();
        if (!self) {
            return;
        }
        self->listeners_.erase(id);
        // No longer wanted, so a reconnect brings it back only if the rule is marked
        // restoreOnConnect.
        self->desired_.erase(id);
        self->errors_[id] = errorText(error, self->localization());
        self->changed();
    });
    // A flow error concerns one connection: the text is shown, but the listener stays in the map
    // and the rule stays wanted.
    listener->setOnFlowError([current, id, client = client_](std::exception_ptr error) {
        auto self = current();
        if (!self) {
            return;
        }
        self->errors_[id] = errorText(error, self->localization());
        self->changed();
        bool protocol = false;
        try {
            std::rethrow_exception(error);
        } catch (const NerimProtocolError&) {
            protocol = true;
        } catch (...) {
        }
        // Protocol errors and cancellations do not count as a lost connection. Other errors are
        // reported with the client this listener was made with, which may differ from client_ by
        // then.
        if (!protocol && !isCancellation(error) && self->onConnectionFailure_) {
            // A copy: the callback may replace itself.
            auto callback = self->onConnectionFailure_;
            callback(error, client);
        }
    });
}

asio::awaitable<void> NerimPortForwardingModel::runStart(Weak weak, Listener listener, UUID id,
                                                         UUID token) {
    std::exception_ptr failure;
    try {
        co_await listener->start();
    } catch (...) {
        // Kept for later, because a coroutine cannot co_await inside a catch block and the
        // cancellation check below has to.
        failure = std::current_exception();
    }
    const bool cancelled = co_await isTaskCancelled();
    auto self = weak.lock();
    const bool current = self && !cancelled && self->isCurrentAttempt(id, token);
    if (failure) {
        // Stopped even when the attempt is stale; only the report to the model depends on it being
        // current.
        listener->stop();
        if (current) {
            self->startFailed(id, failure);
        }
        co_return;
    }
    if (!current) {
        // Started too late: the rule was stopped, restarted or the client changed meanwhile.
        listener->stop();
        co_return;
    }
    self->startSucceeded(id, listener);
}

bool NerimPortForwardingModel::isCurrentAttempt(const UUID& id, const UUID& token) const {
    auto found = attempts_.find(id);
    return found != attempts_.end() && found->second == token;
}

// From here the callbacks set by watch take effect. The token stays in attempts_ until the next
// start replaces it or a stop removes it.
void NerimPortForwardingModel::startSucceeded(const UUID& id, const Listener& listener) {
    listeners_[id] = listener;
    starting_.erase(id);
    tasks_.erase(id);
    changed();
}

void NerimPortForwardingModel::startFailed(const UUID& id, const std::exception_ptr& error) {
    starting_.erase(id);
    tasks_.erase(id);
    // A rule that failed to start is not retried on reconnect unless it is marked
    // restoreOnConnect.
    desired_.erase(id);
    errors_[id] = errorText(error, localization());
    changed();
}

void NerimPortForwardingModel::stop(const UUID& id) {
    stopQuietly(id);
    changed();
}

// Ends a rule in whichever phase it is and clears its error, without telling observers, so save
// and deleteRule can announce the stop and the new list as one change.
void NerimPortForwardingModel::stopQuietly(const UUID& id) {
    desired_.erase(id);
    attempts_.erase(id);
    if (auto task = tasks_.find(id); task != tasks_.end()) {
        // Task and listener are each moved out of their map before being cancelled or stopped, so
        // the maps are already settled if that call leads back here.
        auto cancelled = std::move(task->second);
        tasks_.erase(task);
        cancelled.cancel();
    }
    starting_.erase(id);
    if (auto found = listeners_.find(id); found != listeners_.end()) {
        auto stopped = std::move(found->second);
        listeners_.erase(found);
        stopped->stop();
    }
    errors_.erase(id);
}

void NerimPortForwardingModel::save(NerimTCPForwardRule rule) {
    rule.validate();
    auto updated = rules_;
    auto found = std::ranges::find(updated, rule.id, &NerimTCPForwardRule::id);
    // Only a new id counts against the limit: with 8 rules stored, changing one of them passes and
    // a ninth id throws.
    if (found == updated.end()) {
        if (updated.size() >= maximumRules) {
            throw NerimProtocolError::unexpectedMessage(
                localization().text("最多保存 8 个端口映射"));
        }
        updated.push_back(rule);
    } else {
        *found = rule;
    }
    // Stored first: a store that cannot be written leaves the list and the listeners as they
    // were, as every other failure of save does.
    persist(updated);
    // Read before stopQuietly, which removes the id from desired_.
    const bool wanted = desired_.contains(rule.id);
    stopQuietly(rule.id);
    rules_ = std::move(updated);
    changed();
    if (wanted) {
        // Must follow the replacement of rules_, as start looks the rule up there and would
        // otherwise listen with the old values.
        start(rule.id);
    }
}

// An unknown id still rewrites the list and notifies. The tab and the rule disappear in a single
// change.
void NerimPortForwardingModel::deleteRule(const UUID& id) {
    auto updated = rules_;
    std::erase_if(updated, [&id](const NerimTCPForwardRule& rule) { return rule.id == id; });
    persist(updated);
    std::erase(detailTabs_, id);
    stopQuietly(id);
    rules_ = std::move(updated);
    changed();
}

void NerimPortForwardingModel::persist(const std::vector<NerimTCPForwardRule>& rules) {
    store_.store(rules);
}

void NerimPortForwardingModel::openDetail(const UUID& id) {
    // A second open of the same tab neither adds it again nor notifies.
    if (!rule(id) || std::ranges::find(detailTabs_, id) != detailTabs_.end()) {
        return;
    }
    detailTabs_.push_back(id);
    changed();
}

void NerimPortForwardingModel::closeDetail(const UUID& id) {
    if (std::erase(detailTabs_, id) > 0) {
        changed();
    }
}

// Rethrows the stored error to learn its type. A server error with the code "quota" gives the
// localized quota text; one with a code not listed here falls through to its own what().
std::string NerimPortForwardingModel::errorText(const std::exception_ptr& error,
                                                const NerimLocalization& localization) {
    try {
        std::rethrow_exception(error);
    } catch (const NerimProtocolError& failure) {
        if (failure.kind() == NerimProtocolError::Kind::server) {
            if (failure.code() == "target_unavailable") {
                return localization.text("目标服务暂不可用，映射仍在监听");
            }
            if (failure.code() == "target_timeout") {
                return localization.text("目标连接超时，映射仍在监听");
            }
            if (failure.code() == "quota") {
                return localization.text("已达到服务端转发配额");
            }
        }
        return failure.what();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace nerim
