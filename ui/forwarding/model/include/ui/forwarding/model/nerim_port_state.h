#pragma once

#include <optional>
#include <string>

#include <core/identity/uuid.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>

namespace nerim {

// A rule's running state as the views show it, read in this order from the model.
enum class NerimPortState { listening, starting, stopped };

NerimPortState portState(const NerimPortForwardingModel& model, const UUID& id);

// "127.0.0.1:" and the bound port while listening, else the fixed local port, else the text
// for "启动后自动分配".
std::string localAddressText(const NerimPortForwardingModel& model,
                             const NerimTCPForwardRule& rule);

// What copying a listening rule's address gives: "<scheme>://127.0.0.1:<port>" with a web
// scheme, else "127.0.0.1:<port>".
std::string copiedAddress(const NerimTCPForwardRule& rule, std::uint16_t port);

// The page a listening rule with a web scheme offers, "<scheme>://127.0.0.1:<port>"; nothing
// without a scheme.
std::optional<std::string> webAddress(const NerimTCPForwardRule& rule, std::uint16_t port);

// "host:port" of the remote service.
std::string remoteAddressText(const NerimTCPForwardRule& rule);

} // namespace nerim
