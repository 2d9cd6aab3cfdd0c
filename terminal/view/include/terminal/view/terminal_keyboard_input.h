#pragma once
// The view's keyboard and text input: key presses and releases to legacy or kitty bytes
// (through the emulator's `KittyKeyEvent::encode`, with the view's own byte table as the
// fallback), Option-as-Meta, the input method's marked text with its overlay at the caret, and
// committed and pasted text. Every byte leaves through `TerminalView::sendInput`.
//
// Thread: the GUI thread; owned by its view.
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <terminal/emulator/kitty_keyboard.h>
#include <terminal/view/key_identity.h>
#include <terminal/view/key_tables.h>
#include <terminal/view/marked_text_overlay.h>

class QKeyEvent;
class QInputMethodEvent;

namespace brisel {

class TerminalView;

/// Where committed text comes from: typed (an input method, a key's text) or a paste.
enum class TextOrigin : bool { typed = false, paste = true };

class TerminalKeyboardInput {
public:
    explicit TerminalKeyboardInput(TerminalView& view);
    ~TerminalKeyboardInput();
    TerminalKeyboardInput(const TerminalKeyboardInput&) = delete;
    TerminalKeyboardInput& operator=(const TerminalKeyboardInput&) = delete;

    /// Option (Alt) acts as Meta: the alt modifier for kitty, an ESC prefix in legacy mode.
    bool optionAsMetaKey() const { return optionAsMetaKey_; }
    void setOptionAsMetaKey(bool on) { optionAsMetaKey_ = on; }
    bool backspaceSendsControlH() const { return backspaceSendsControlH_; }
    void setBackspaceSendsControlH(bool on) { backspaceSendsControlH_ = on; }
    /// An input method holds uncommitted text.
    bool isComposing() const { return composing_; }
    const std::optional<MarkedText>& markedText() const { return marked_; }
    bool hasMarkedText() const { return marked_.has_value(); }
    /// The overlay while marked text is shown, else null.
    const MarkedTextOverlay* overlay() const { return overlay_.get(); }
    KeyboardLayouts& layouts() { return layouts_; }

    /// The chords the view's host keeps for its window, besides the view's own edit keys:
    /// never taken before Qt's shortcuts and never encoded for the program. None by default.
    void setWindowKeys(std::function<bool(const QKeyEvent&)> isWindowKey) {
        isWindowKey_ = std::move(isWindowKey);
    }
    /// Whether the view takes a key before Qt's shortcuts do (all but the application's own).
    bool takesShortcut(const QKeyEvent& event) const;
    void keyPress(QKeyEvent& event);
    void keyRelease(QKeyEvent& event);
    void inputMethod(QInputMethodEvent& event);
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const;

    /// Sends committed or pasted UTF-8 text: plain, as kitty key events, or bracketed.
    void insertCommittedText(std::string_view text, TextOrigin origin);
    /// Stores marked text (none for empty text); a composition is in progress afterwards.
    void setMarkedText(const MarkedText& text);
    void unmarkText();
    /// Places or removes the overlay after the caret, colours or font moved.
    void updateMarkedTextOverlay();

    /// Pasted text without the bracketed-paste markers (7-bit and 8-bit forms), so that a
    /// paste cannot end its own bracket.
    static std::string withoutPasteMarkers(std::string_view text);

private:
    /// A key press handed on to the text path, so committed text reports as that key.
    struct PendingKey {
        KeyIdentity identity;
        Qt::KeyboardModifiers modifiers;
        std::uint32_t nativeModifiers = 0;
        KittyKeyboardEventType type = KittyKeyboardEventType::press;
    };

    std::uint32_t kittyModifiers(Qt::KeyboardModifiers modifiers, std::uint32_t nativeModifiers,
                                 bool altAlways) const;
    std::optional<KittyKeyEvent> kittyTextKeyEvent(const PendingKey& key,
                                                   std::optional<std::string> text) const;
    bool sendKittyKeyEvent(const KittyKeyEvent& event);
    PendingKey pendingFrom(const QKeyEvent& event, KittyKeyboardEventType type);
    void legacyKeyPress(QKeyEvent& event, const PendingKey& key);
    /// What the input system does with a key nobody encoded: a command or its text.
    void interpret(const QKeyEvent& event);
    void doCommand(KeyCommand command);
    void sendLegacyCommand(KeyCommand command);
    /// The view's own bytes for a functional key the encoder left alone.
    void sendLegacyFunctionalKey(KittyFunctionalKey key, const QKeyEvent& event);
    bool reportModifierKey(const QKeyEvent& event, KittyFunctionalKey key, bool pressed);
    void sendText(std::string_view text);
    /// The view's edit keys and the host's window keys: the application's, not the program's.
    bool isApplicationKey(const QKeyEvent& event) const;

    TerminalView& view_;
    std::function<bool(const QKeyEvent&)> isWindowKey_;
    KeyboardLayouts layouts_;
    bool optionAsMetaKey_ = true;
    bool backspaceSendsControlH_ = false;
    bool composing_ = false;
    std::optional<PendingKey> pending_;
    std::optional<MarkedText> marked_;
    std::unique_ptr<MarkedTextOverlay> overlay_; // child of the view while shown
};

} // namespace brisel
