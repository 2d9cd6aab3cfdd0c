#pragma once

class QPushButton;

namespace nerim {

// The bordered-prominent look: filled with the accent colour, white label, a white ring while
// focused and a faded fill while disabled.
void styleProminentButton(QPushButton& button);

} // namespace nerim
