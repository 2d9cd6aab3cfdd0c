/*
 * Delivers key events to the view by two routes and spells bytes as escapes for failure messages.
 */
#include "key_fixture.h"

#include <QTest>
#include <cstdio>

namespace brisel::testing {

void KeyFixture::deliver(QEvent::Type type, const Key& key, bool repeat) {
    TerminalView& target = view();
    // One native value or the repeat flag is enough to leave QTest's route. The events built below
    // bring no presses of the modifier keys around them.
    if (key.scanCode == 0 && key.keysym == 0 && key.nativeModifiers == 0 && !repeat) {
        QTest::sendKeyEvent(type == QEvent::KeyPress ? QTest::Press : QTest::Release, &target,
                            static_cast<Qt::Key>(key.qtKey), key.text, key.modifiers);
        return;
    }
    // Qt sends a shortcut override ahead of a press; the view must take it.
    if (type == QEvent::KeyPress) {
        QKeyEvent override(QEvent::ShortcutOverride, key.qtKey, key.modifiers, key.scanCode,
                           key.keysym, key.nativeModifiers, key.text, repeat);
        QApplication::sendEvent(&target, &override);
        // Qt creates an override event as ignored, so acceptance is the view's doing. Without it
        // no press follows, and the key sends nothing.
        if (override.isAccepted()) {
            QKeyEvent event(type, key.qtKey, key.modifiers, key.scanCode, key.keysym,
                            key.nativeModifiers, key.text, repeat);
            QApplication::sendEvent(&target, &event);
        }
        return;
    }
    QKeyEvent event(type, key.qtKey, key.modifiers, key.scanCode, key.keysym, key.nativeModifiers,
                    key.text, repeat);
    QApplication::sendEvent(&target, &event);
}

std::string escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        // In a signed char 0xc3 is negative: it would pass the test for control bytes and print
        // with leading ff digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x1b) {
            out += "\\e";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace brisel::testing
