#pragma once

#include <optional>

#include <core/platform/user_defaults.h>

namespace nerim {

// The two layout preferences every files pane shares, in the standard user defaults.
class NerimFilesPaneLayout {
public:
    static constexpr const char* sidebarVisibleKey = "nerim.remote-files.sidebar-visible.v1";
    static constexpr const char* sidebarWidthKey = "nerim.remote-files.sidebar-width.v2";
    static constexpr double defaultSidebarWidth = 260;
    static constexpr double minimumSidebarWidth = 200;
    static constexpr double maximumSidebarWidth = 480;
    static constexpr double minimumDetailWidth = 420;

    explicit NerimFilesPaneLayout(UserDefaults& defaults) : defaults_(defaults) {}

    bool sidebarVisible() const;
    void setSidebarVisible(bool visible);
    // The stored ideal width, used as stored even outside the column's bounds.
    double sidebarWidth() const;
    // Stores a measured width when the rule of sidebarWidthToStore takes it; true when stored.
    bool storeSidebarWidth(double measured);

private:
    UserDefaults& defaults_;
};

// The width to store for a measured one: none outside 200 to 480, for a value that is not a
// number, or for a move of less than 1 point from the stored width.
std::optional<double> sidebarWidthToStore(double measured, double stored);

} // namespace nerim
