#pragma once

#include <QString>
#include <optional>

namespace nerim {

// One tab of the tab frame, as its owner describes it. `ID` is the owner's tab identity.
template <class ID>
struct NerimTerminalTabItem {
    ID id;
    QString title;                     // shown verbatim
    QString status;                    // lower-case status word that picks the indicator's colour
    std::optional<QString> icon;       // symbol name for the indicator; none: a coloured dot
    bool readOnly = false;             // shown without the right to type; allows the claim button
    bool claimingInput = false;        // a take-over of the input is in progress
    std::optional<QString> hoverTitle; // tooltip; none: `title`
    bool isClosable = false;

    friend bool operator==(const NerimTerminalTabItem&, const NerimTerminalTabItem&) = default;
};

} // namespace nerim
