#pragma once

class QMessageBox;

namespace nerim {

// The narrowest column an alert's message wraps at, in logical pixels.
inline constexpr int nerimAlertTextWidth = 320;

// Lets an alert's message wrap at a readable width: Qt sizes a box with a message below its
// title to the message's narrowest wrap, a column of a few words per line. Call it after the
// texts are set (the message label is made by the first one). Owning thread: the GUI thread.
void nerimWidenAlert(QMessageBox& alert);

} // namespace nerim
