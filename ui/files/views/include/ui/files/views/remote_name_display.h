#pragma once

#include <QString>
#include <string_view>

namespace nerim {

// A remote name as the views show it. A name's own bidirectional controls (U+202A to U+202E,
// U+2066 to U+2069, U+200E, U+200F, U+061C) are shown as visible "<U+202E>" marks instead of
// reordering what follows, and a name holding any right-to-left text or such a control is
// isolated (U+2068 ... U+2069), so that it cannot reorder the text around it either. Other
// names come back unchanged.
QString remoteNameForDisplay(const QString& name);
QString remoteNameForDisplay(std::string_view utf8);

} // namespace nerim
