#pragma once

#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>
#include <nerim/v1/session_records.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

#include <protocol/cow_message.h>
#include <protocol/shared_row.h>

namespace nerim {

// The messages that are copied freely: an attach result with its history and snapshot, the
// viewport datagrams, and the semantic state with its screens and history pages.
using SharedAttachResponse = CowMessage<v1::AttachResponse>;
using SharedViewportDatagram = CowMessage<v1::TerminalViewportDatagram>;
using SharedTerminalState = CowMessage<terminal::v2::State>;
using SharedTerminalScreen = CowMessage<terminal::v2::Screen>;
using SharedHistoryPage = CowMessage<terminal::v2::HistoryPage>;

} // namespace nerim
