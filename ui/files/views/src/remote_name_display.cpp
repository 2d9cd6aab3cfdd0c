/*
 * Prepares a remote name for display: one with right-to-left letters or directional controls is
 * wrapped in an isolate, so that it cannot reorder the text around it, and its controls are
 * spelled out as visible codes. Other names come back unchanged. The result is for showing, as it
 * may no longer equal the file's real name.
 */
#include <ui/files/views/remote_name_display.h>

namespace nerim {
namespace {

constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popDirectionalIsolate = 0x2069;

bool isBidiControl(char16_t unit) {
    return unit == 0x061C || unit == 0x200E || unit == 0x200F ||
           (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

bool isRightToLeft(QChar character) {
    switch (character.direction()) {
    case QChar::DirR:
    case QChar::DirAL:
        return true;
    default:
        return false;
    }
}

} // namespace

QString remoteNameForDisplay(const QString& name) {
    bool isolate = false;
    for (const auto character : name) {
        isolate = isolate || isBidiControl(character.unicode()) || isRightToLeft(character);
    }
    if (!isolate) {
        return name;
    }
    QString shown;
    shown.reserve(name.size() + 2);
    shown += QChar(firstStrongIsolate);
    for (const auto character : name) {
        if (isBidiControl(character.unicode())) {
            // U+202E is shown as "<U+202E>"; U+061C, whose hex digits are just "61C", is padded to
            // "<U+061C>".
            const auto code = QString::number(character.unicode(), 16).toUpper();
            shown += QStringLiteral("<U+%1>").arg(code.rightJustified(4, QChar('0')));
        } else {
            shown += character;
        }
    }
    shown += QChar(popDirectionalIsolate);
    return shown;
}

QString remoteNameForDisplay(std::string_view utf8) {
    return remoteNameForDisplay(
        QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

} // namespace nerim
