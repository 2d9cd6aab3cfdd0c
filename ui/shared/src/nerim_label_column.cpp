/*
 * Gives the labels one shared minimum width, the widest size hint among them, and skips null
 * entries.
 */
#include <algorithm>

#include <ui/shared/nerim_label_column.h>

namespace nerim {

void nerimAlignLabelColumn(std::initializer_list<QLabel*> labels) {
    int widest = 0;
    for (auto* label : labels) {
        if (label) {
            // The minimum from an earlier call goes first, so that it has no part in the new
            // measurement.
            label->setMinimumWidth(0);
            widest = std::max(widest, label->sizeHint().width());
        }
    }
    for (auto* label : labels) {
        if (label) {
            label->setMinimumWidth(widest);
        }
    }
}

} // namespace nerim
