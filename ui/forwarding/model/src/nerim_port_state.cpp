/*
 * Turns a forwarding rule and the model's current listeners into the state and address strings
 * that the views show. The shown local address is settled in order: the running listener's port,
 * then the rule's own port, then a localized placeholder.
 */
#include <ui/forwarding/model/nerim_port_state.h>

namespace nerim {
namespace {

std::string loopbackAddress(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

} // namespace

NerimPortState portState(const NerimPortForwardingModel& model, const UUID& id) {
    // Listeners are checked first, so an id found in both sets counts as listening. An id in
    // neither set, even an unknown one, counts as stopped.
    if (model.listeners().contains(id)) {
        return NerimPortState::listening;
    }
    if (model.starting().contains(id)) {
        return NerimPortState::starting;
    }
    return NerimPortState::stopped;
}

std::string localAddressText(const NerimPortForwardingModel& model,
                             const NerimTCPForwardRule& rule) {
    if (auto listener = model.listener(rule.id)) {
        return loopbackAddress(listener->port());
    }
    if (rule.localPort) {
        return loopbackAddress(*rule.localPort);
    }
    return model.localization().text("启动后自动分配");
}

std::string copiedAddress(const NerimTCPForwardRule& rule, std::uint16_t port) {
    if (auto page = webAddress(rule, port)) {
        return *page;
    }
    return loopbackAddress(port);
}

// Empty without a webScheme, which makes copiedAddress fall back to the bare host and port.
std::optional<std::string> webAddress(const NerimTCPForwardRule& rule, std::uint16_t port) {
    if (!rule.webScheme) {
        return std::nullopt;
    }
    return *rule.webScheme + "://" + loopbackAddress(port);
}

std::string remoteAddressText(const NerimTCPForwardRule& rule) {
    return rule.targetHost + ":" + std::to_string(rule.targetPort);
}

} // namespace nerim
