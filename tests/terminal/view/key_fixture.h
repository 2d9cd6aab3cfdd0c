#pragma once
// Key events delivered to a real view in a real window: through QTest (shortcut override
// first, as Qt delivers them) or, for what QTest cannot set, as QKeyEvents carrying an X key
// code, keysym and native modifier state. The bytes are the ones the view hands its owner.
#include <QKeyEvent>
#include <string>

#include "view_fixture.h"

namespace brisel::testing {

/// One key as a test types it.
struct Key {
    int qtKey = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;
    /// X key code, keysym and native modifier state; 0 when the event has none.
    quint32 scanCode = 0;
    quint32 keysym = 0;
    quint32 nativeModifiers = 0;
};

class KeyFixture : public ViewFixture {
protected:
    TerminalView& view() {
        if (view_ == nullptr) {
            makeView({640, 300});
        }
        return *view_;
    }
    /// Program output, into the view made on first use.
    void feed(std::string_view bytes) { view().receiveText(bytes); }
    /// The bytes sent since the last call.
    std::string takeSent() {
        std::string sent = owner_->sentText();
        owner_->sends.clear();
        return sent;
    }
    void press(const Key& key, bool repeat = false) { deliver(QEvent::KeyPress, key, repeat); }
    void release(const Key& key, bool repeat = false) { deliver(QEvent::KeyRelease, key, repeat); }
    /// A press and its release.
    std::string type(const Key& key) {
        takeSent();
        press(key);
        release(key);
        return takeSent();
    }
    void deliver(QEvent::Type type, const Key& key, bool repeat);
    /// Pushes kitty keyboard flags on the active screen.
    void pushKittyFlags(int flags) { feed("\x1b[>" + std::to_string(flags) + "u"); }
};

/// Bytes as C escapes, for readable failures.
std::string escaped(const std::string& bytes);

} // namespace brisel::testing
