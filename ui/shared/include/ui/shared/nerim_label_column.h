#pragma once

#include <QLabel>
#include <initializer_list>

namespace nerim {

// Gives the labels of several form sections one width, the widest one's, so that their fields
// line up down the sheet. Call it again after the texts change.
void nerimAlignLabelColumn(std::initializer_list<QLabel*> labels);

} // namespace nerim
