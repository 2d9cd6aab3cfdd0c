#pragma once
// The desktop's reduce-motion preference: "enable-animations" of org.gnome.desktop.interface
// through the settings portal, read once without waiting (no portal: motion is not reduced).
namespace brisel {

class TerminalView;

void watchReduceMotionSetting(TerminalView* view);

} // namespace brisel
