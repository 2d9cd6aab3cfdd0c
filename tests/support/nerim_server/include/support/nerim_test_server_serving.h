#pragma once
// How the test server program serves terminals, in one consistent mode: the semantic state
// (offered, a state after the attach reply and after each piece of output, no plain output), or
// plain output without offering the semantic state.
#include <support/nerim_test_server.h>

namespace nerim::test {

enum class TerminalServing { semanticState, rawOutput };

// Sets the support and the streaming plan of `config` for `serving`.
void serveTerminalsAs(TerminalServing serving, NerimTestServerConfig& config);

} // namespace nerim::test
