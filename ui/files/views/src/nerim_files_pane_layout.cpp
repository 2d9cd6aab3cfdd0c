/*
 * Reads and writes the files pane's sidebar visibility and width through a defaults store, falling
 * back when a stored value is absent or of the wrong type and filtering measured widths before
 * they are written.
 */
#include <cmath>

#include <ui/files/views/nerim_files_pane_layout.h>

namespace nerim {

bool NerimFilesPaneLayout::sidebarVisible() const {
    const auto value = defaults_.value(sidebarVisibleKey);
    return value && value->is_boolean() ? value->get<bool>() : true;
}

void NerimFilesPaneLayout::setSidebarVisible(bool visible) {
    defaults_.setValue(sidebarVisibleKey, visible);
}

double NerimFilesPaneLayout::sidebarWidth() const {
    const auto value = defaults_.value(sidebarWidthKey);
    if (value && value->is_number()) {
        const auto width = value->get<double>();
        if (std::isfinite(width)) {
            return width;
        }
    }
    return defaultSidebarWidth;
}

bool NerimFilesPaneLayout::storeSidebarWidth(double measured) {
    const auto width = sidebarWidthToStore(measured, sidebarWidth());
    if (!width) {
        return false;
    }
    defaults_.setValue(sidebarWidthKey, *width);
    return true;
}

// Both ends of the range are accepted. NaN needs its own test because it fails both comparisons.
std::optional<double> sidebarWidthToStore(double measured, double stored) {
    if (std::isnan(measured) || measured < NerimFilesPaneLayout::minimumSidebarWidth ||
        measured > NerimFilesPaneLayout::maximumSidebarWidth) {
        return std::nullopt;
    }
    // With 240 stored, 240.6 is dropped and 241 is written.
    if (std::abs(measured - stored) < 1) {
        return std::nullopt;
    }
    return measured;
}

} // namespace nerim
