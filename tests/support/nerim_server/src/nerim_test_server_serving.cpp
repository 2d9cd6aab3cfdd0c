/*
 * Sets up a server configuration for one of two ways of serving terminals: raw output bytes on the
 * attach streams, or pushed screen states.
 */
#include <protocol/protocol_capability.h>
#include <support/nerim_test_server_serving.h>

namespace nerim::test {

void serveTerminalsAs(TerminalServing serving, NerimTestServerConfig& config) {
    config.support = NerimTestServer::fullSupport();
    if (serving == TerminalServing::rawOutput) {
        // Full support was just assigned, so only this one capability is missing from what the
        // server offers.
        std::erase_if(config.support.capabilities, [](const NerimCapabilityRange& range) {
            return range.name == NerimProtocolCapability::semanticState;
        });
        config.streaming.outputOnAttachStreams = true;
        config.streaming.stateOnAttach.reset();
        config.streaming.stateOnOutput.reset();
        return;
    }
    config.streaming.outputOnAttachStreams = false;
    config.streaming.stateOnAttach = StatePush{};
    config.streaming.stateOnOutput = StatePush{};
}

} // namespace nerim::test
