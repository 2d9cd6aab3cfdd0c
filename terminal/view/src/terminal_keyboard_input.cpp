// Key presses and releases to bytes: the functional keys and the keys held with Control or
// Meta go to the encoder; the rest go on to the text path as the input system would take them.
#include <QKeyEvent>

#include <terminal/view/terminal_keyboard_input.h>
#include <terminal/view/terminal_view.h>

namespace brisel {
namespace {

namespace Mods = KittyKeyboardModifiers;
namespace Flags = KittyKeyboardFlags;
using K = KittyFunctionalKey;

// The range test relies on the enumerators from keypad0 to keypadAdd being contiguous and holding
// only keys that type a character.
bool isKeypadTextKey(K key) {
    return (key >= K::keypad0 && key <= K::keypadAdd) || key == K::keypadEqual ||
           key == K::keypadSeparator;
}

// Gives the text to attach to a keypad key's event, such as "5" for the keypad's 5 with Num Lock
// on. Other functional keys get none, even where Qt supplies a text for them.
std::optional<std::string> keypadText(K key, const QKeyEvent& event) {
    if (!isKeypadTextKey(key) || event.text().isEmpty()) {
        return std::nullopt;
    }
    return event.text().toStdString();
}

/// Return, Escape, Tab and Backspace as the encoder names them (for releases, which reach no
/// command table).
std::optional<K> commandKeyAsFunctional(int qtKey, Qt::KeyboardModifiers modifiers) {
    switch (qtKey) {
    case Qt::Key_Return:
        return K::enter;
    case Qt::Key_Enter:
        // With the keypad modifier this is the keypad's own Enter, which must not be reported as
        // the main Return key.
        return modifiers.testFlag(Qt::KeypadModifier) ? std::nullopt : std::optional(K::enter);
    case Qt::Key_Escape:
        return K::escape;
    case Qt::Key_Tab:
    // Qt delivers Shift+Tab as Backtab; the Shift itself is told by the event's modifiers, so both
    // map to the same key.
    case Qt::Key_Backtab:
        return K::tab;
    case Qt::Key_Backspace:
        return K::backspace;
    default:
        return std::nullopt;
    }
}

/// The control byte of Control and the key: of the layout's character, or, where that has
/// none and is not ASCII (Cyrillic, Greek...), of the key's letter on the base layout, so that
/// Ctrl+C is still an interrupt whatever the layout.
Bytes controlBytes(const KeyIdentity& identity) {
    Bytes control = TerminalView::controlCode(identity.characters);
    const auto base = identity.baseLayout.value_or(0);
    // A first byte of 0x80 or more means a non-ASCII character in UTF-8. Ctrl with the Cyrillic
    // letter on the C key has the characters D1 81 and the base 'c', so "c" is tried next. An
    // ASCII character without a control byte keeps its empty result.
    if (control.empty() && base >= U'a' && base <= U'z' && !identity.characters.empty() &&
        static_cast<unsigned char>(identity.characters[0]) >= 0x80) {
        control = TerminalView::controlCode(std::string(1, static_cast<char>(base)));
    }
    return control;
}

/// The modifier bit Qt gives the key of a modifier keysym.
std::uint32_t keysymModifierBit(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
        return Mods::shift;
    case Qt::Key_Control:
        return Mods::ctrl;
    case Qt::Key_Alt:
        return Mods::alt;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return Mods::super;
    default:
        return 0;
    }
}

} // namespace

TerminalKeyboardInput::TerminalKeyboardInput(TerminalView& view) : view_(view) {}

TerminalKeyboardInput::~TerminalKeyboardInput() = default;

// Alt counts only while it acts as Meta, because otherwise it serves to compose characters;
// reportModifierKey passes altAlways, as there the Alt key is itself the subject. Caps Lock is
// read from the native state, Qt having no modifier flag for it.
std::uint32_t TerminalKeyboardInput::kittyModifiers(Qt::KeyboardModifiers modifiers,
                                                    std::uint32_t nativeModifiers,
                                                    bool altAlways) const {
    std::uint32_t bits = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        bits |= Mods::shift;
    }
    if (modifiers.testFlag(Qt::AltModifier) && (optionAsMetaKey_ || altAlways)) {
        bits |= Mods::alt;
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        bits |= Mods::ctrl;
    }
    // Qt's Meta is the Super key on X11 and Wayland.
    if (modifiers.testFlag(Qt::MetaModifier)) {
        bits |= Mods::super;
    }
    if ((nativeModifiers & NativeModifierMask::lock) != 0) {
        bits |= Mods::capsLock;
    }
    return bits;
}

std::optional<KittyKeyEvent>
TerminalKeyboardInput::kittyTextKeyEvent(const PendingKey& key,
                                         std::optional<std::string> text) const {
    // A text key is named by its unshifted code point, so without one there is no event and the
    // caller has to fall back. On a US layout Shift and the A key give the key 'a', the Shift bit
    // and the shifted key 'A'.
    if (!key.identity.unshifted) {
        return std::nullopt;
    }
    KittyKeyEvent event;
    event.key = KittyKey::unicode(*key.identity.unshifted);
    event.modifiers = kittyModifiers(key.modifiers, key.nativeModifiers, false);
    event.eventType = key.type;
    event.text = std::move(text);
    if (key.modifiers.testFlag(Qt::ShiftModifier)) {
        event.shiftedKey = key.identity.shifted;
    }
    event.baseLayoutKey = key.identity.baseLayout;
    event.composing = composing_;
    return event;
}

// Returns false, with nothing sent, when the encoder has no bytes for the event under the current
// flags and modes. Callers use that as the sign to try the next path, so a true result must end
// the handling of the key or it would be sent twice.
bool TerminalKeyboardInput::sendKittyKeyEvent(const KittyKeyEvent& event) {
    const auto bytes = event.encode(view_.emulator().currentKeyboardFlags(),
                                    ApplicationCursor{view_.emulator().applicationCursor()},
                                    ApplicationKeypad{view_.emulator().applicationKeypad()},
                                    BackspaceSendsControlH{backspaceSendsControlH_});
    if (!bytes) {
        return false;
    }
    view_.sendInput(ByteSpan(*bytes));
    return true;
}

void TerminalKeyboardInput::sendText(std::string_view text) {
    view_.sendInput(text);
}

// Copies what is needed out of the Qt event, so that insertCommittedText, which sees only text,
// can still tell which key produced it.
TerminalKeyboardInput::PendingKey TerminalKeyboardInput::pendingFrom(const QKeyEvent& event,
                                                                     KittyKeyboardEventType type) {
    KeyEventFacts facts;
    facts.qtKey = event.key();
    facts.modifiers = event.modifiers();
    facts.text = event.text();
    facts.scanCode = event.nativeScanCode();
    facts.keysym = event.nativeVirtualKey();
    facts.nativeModifiers = event.nativeModifiers();
    return PendingKey{layouts_.identify(facts), event.modifiers(), event.nativeModifiers(), type};
}

// isWindowKey_ is an optional callback; while it is unset only the fixed application shortcuts
// count.
bool TerminalKeyboardInput::isApplicationKey(const QKeyEvent& event) const {
    return isApplicationShortcut(event.key(), event.modifiers()) ||
           (isWindowKey_ && isWindowKey_(event));
}

// The application's keys are refused first, whatever the keyboard flags. After that, a nonzero
// flag set claims everything, Super chords included.
bool TerminalKeyboardInput::takesShortcut(const QKeyEvent& event) const {
    if (isApplicationKey(event)) {
        return false;
    }
    // Super chords in legacy mode are the desktop's and the application's.
    return view_.emulator().currentKeyboardFlags() != 0 ||
           !event.modifiers().testFlag(Qt::MetaModifier);
}

// The order of the tests decides who gets the key: the application, then the modifier keys, then
// the Meta toggle, and only then the program. With no keyboard flags set the key goes to the
// encoder or the legacy sequences; with flags set it goes to the encoder, and what that does not
// take goes on to interpret.
void TerminalKeyboardInput::keyPress(QKeyEvent& event) {
    const int qtKey = event.key();
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (isApplicationKey(event)) {
        event.ignore();
        return;
    }
    // A modifier key ends here even if nothing was reported. Going on would clear the selection
    // below, so pressing Ctrl and Shift on the way to a copy shortcut would lose the text to be
    // copied.
    if (auto modifier = modifierKey(qtKey, event.nativeVirtualKey())) {
        reportModifierKey(event, *modifier, true);
        return;
    }
    view_.selection().setActive(false);
    const std::uint32_t flags = view_.emulator().currentKeyboardFlags();
    const bool kitty = flags != 0;
    const bool command = modifiers.testFlag(Qt::MetaModifier);
    const bool option = modifiers.testFlag(Qt::AltModifier);
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    if (isMetaToggle(qtKey, modifiers)) {
        // Takes effect from the next key on: Alt switches between prefixing with ESC and composing
        // characters. The toggle key itself sends nothing.
        optionAsMetaKey_ = !optionAsMetaKey_;
        if (kitty) {
            event.accept();
        } else {
            event.ignore();
        }
        return;
    }
    // An ignored event travels on to the parent widget, which leaves Super chords to the window in
    // legacy mode.
    if (!kitty && command) {
        event.ignore();
        return;
    }
    event.accept();
    const auto functional = kittyFunctionalKey(qtKey, modifiers, event.nativeVirtualKey());
    if (!kitty) {
        const auto type = event.isAutoRepeat() ? KittyKeyboardEventType::repeatPress
                                               : KittyKeyboardEventType::press;
        // A functional key held with an Alt that is not Meta skips the encoder, which would not be
        // told of the Alt, and goes to legacyKeyPress.
        if (functional && (!option || optionAsMetaKey_)) {
            const std::uint32_t mods = kittyModifiers(modifiers, event.nativeModifiers(), false);
            // Plain Page Up and Page Down move the view instead of reaching the program, unless
            // application cursor mode is on. Caps Lock is not in the mask, so it makes no
            // difference, while Shift+Page Up goes on to the encoder.
            if ((*functional == K::pageUp || *functional == K::pageDown) &&
                (mods & (Mods::shift | Mods::ctrl | Mods::alt)) == 0 &&
                !view_.emulator().applicationCursor()) {
                if (*functional == K::pageUp) {
                    view_.pageUp();
                } else {
                    view_.pageDown();
                }
                return;
            }
            KittyKeyEvent key{KittyKey::functional(*functional),
                              mods,
                              type,
                              keypadText(*functional, event),
                              {},
                              {},
                              composing_};
            // If the encoder has nothing for the key, control falls out of this block to
            // legacyKeyPress.
            if (sendKittyKeyEvent(key)) {
                return;
            }
        }
        legacyKeyPress(event, pendingFrom(event, type));
        return;
    }

    // A key left from an earlier event would lend its modifiers and type to this one in doCommand
    // or insertCommittedText.
    pending_.reset();
    const bool reportTypes = (flags & Flags::reportEventTypes) != 0;
    // Without reportEventTypes a held key's repeats are sent as presses, since the program has not
    // asked to tell them apart.
    const bool repeat = event.isAutoRepeat() && reportTypes;
    const auto type = repeat ? KittyKeyboardEventType::repeatPress : KittyKeyboardEventType::press;
    if (functional) {
        KittyKeyEvent key{KittyKey::functional(*functional),
                          kittyModifiers(modifiers, event.nativeModifiers(), false),
                          type,
                          keypadText(*functional, event),
                          {},
                          {},
                          composing_};
        if (sendKittyKeyEvent(key)) {
            return;
        }
    }
    PendingKey key = pendingFrom(event, type);
    // Super chords are keys for the program too: no input system takes them here.
    if (control || command || (option && optionAsMetaKey_)) {
        // These chords carry no text: Ctrl+C is the key 'c' with the Control bit. If the key has
        // no unshifted code point or the encoder declines, it goes on to interpret like any other
        // key.
        if (auto textKey = kittyTextKeyEvent(key, std::nullopt);
            textKey && sendKittyKeyEvent(*textKey)) {
            return;
        }
    }
    // A repeat stays one only if the program asked for both event types and all keys as escape
    // codes. With event types alone, a held letter is pending as a press each time.
    key.type = repeat && (flags & Flags::reportAllKeysAsEscapeCodes) != 0
                   ? KittyKeyboardEventType::repeatPress
                   : KittyKeyboardEventType::press;
    // Has to be set before interpret: doCommand reads its modifiers and type, and
    // insertCommittedText takes it to report the text as this key.
    pending_ = std::move(key);
    interpret(event);
    // Qt hands over a key and its text together: nothing can still claim the pending key.
    pending_.reset();
}

// Looks at Meta first, then Control, then the functional keys, and leaves the rest to interpret.
// The Meta and Control branches return in every case, so a chord they have no bytes for sends
// nothing more.
void TerminalKeyboardInput::legacyKeyPress(QKeyEvent& event, const PendingKey& key) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const std::string& characters = key.identity.characters;
    if (modifiers.testFlag(Qt::AltModifier) && optionAsMetaKey_) {
        if (characters.empty()) {
            // Return, Tab and the like: Meta prefixes their command bytes.
            if (auto command = keyCommand(event.key(), modifiers)) {
                // Alt+Return becomes ESC and a carriage return. The command goes to
                // sendLegacyCommand rather than doCommand, since the encoder could otherwise
                // produce a sequence of its own after the ESC.
                sendText(EscapeSequences::escape);
                sendLegacyCommand(*command);
            }
            return;
        }
        if (event.key() == Qt::Key_Right) {
            sendText(EscapeSequences::wordRight);
            return;
        }
        if (event.key() == Qt::Key_Left) {
            sendText(EscapeSequences::wordLeft);
            return;
        }
        // Control stays with Meta: ESC then the control byte, as meta-sends-escape does.
        if (modifiers.testFlag(Qt::ControlModifier)) {
            const Bytes control = controlBytes(key.identity);
            if (!control.empty()) {
                sendText(EscapeSequences::escape);
                view_.sendInput(ByteSpan(control));
                return;
            }
        }
        // Alt+b sends ESC and then b. A Control chord without a control byte ends up here too and
        // sends its plain characters after the ESC.
        sendText(EscapeSequences::escape);
        sendText(characters);
        return;
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        if (event.key() == Qt::Key_Right) {
            sendText(EscapeSequences::controlRight);
            return;
        }
        if (event.key() == Qt::Key_Left) {
            sendText(EscapeSequences::controlLeft);
            return;
        }
        const Bytes control = controlBytes(key.identity);
        if (!control.empty()) {
            view_.sendInput(ByteSpan(control));
            return;
        }
        // A character that has no control byte is dropped rather than typed as if Control were not
        // held. A key without characters, such as Return, may still be a command.
        if (characters.empty()) {
            interpret(event);
        }
        return;
    }
    // Functional keys get this far when the encoder had no bytes for them or when an Alt that is
    // not Meta kept them from it.
    if (const auto functional =
            kittyFunctionalKey(event.key(), modifiers, event.nativeVirtualKey())) {
        sendLegacyFunctionalKey(*functional, event);
        return;
    }
    interpret(event);
}

void TerminalKeyboardInput::sendLegacyFunctionalKey(KittyFunctionalKey key,
                                                    const QKeyEvent& event) {
    if (key >= K::f1 && key <= K::f12) {
        // Indexed by the distance from f1, so F1 takes entry 0 and F12 entry 11; the enumerators
        // must be contiguous and the table in the same order.
        sendText(EscapeSequences::functionKeys[static_cast<int>(key) - static_cast<int>(K::f1)]);
        return;
    }
    switch (key) {
    case K::delete_:
        sendText(EscapeSequences::deleteForward);
        return;
    case K::pageUp:
        sendLegacyCommand(KeyCommand::pageUp);
        return;
    case K::pageDown:
        sendLegacyCommand(KeyCommand::pageDown);
        return;
    default:
        // Keys without a sequence here may still be known to keyCommand, which interpret asks
        // first.
        interpret(event);
        return;
    }
}

// Commands are tried before text because Return, Tab and Backspace carry control characters as
// their text, and the check below would throw those away.
void TerminalKeyboardInput::interpret(const QKeyEvent& event) {
    if (auto command = keyCommand(event.key(), event.modifiers())) {
        doCommand(*command);
        return;
    }
    const QString text = event.text();
    if (text.isEmpty()) {
        return;
    }
    // One C0, DEL or C1 character discards the whole text, not just itself. The text is decoded
    // first so that the test sees code points, not halves of surrogate pairs.
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            return; // control characters are no text
        }
    }
    insertCommittedText(text.toStdString(), TextOrigin::typed);
}

// Turns a command back into the functional key it stands for and offers that to the encoder,
// falling back to sendLegacyCommand. During a composition with no keyboard flags set, the encoder
// is skipped.
void TerminalKeyboardInput::doCommand(KeyCommand command) {
    if (view_.emulator().currentKeyboardFlags() != 0 || !composing_) {
        std::uint32_t modifiers = 0;
        // keyPress stores a pending key only when keyboard flags are set, so a legacy command
        // comes to the encoder without modifiers, apart from the Shift added for Backtab.
        if (pending_) {
            modifiers = kittyModifiers(pending_->modifiers, pending_->nativeModifiers, false);
        }
        K key = K::enter;
        switch (command) {
        case KeyCommand::insertNewline:
            key = K::enter;
            break;
        case KeyCommand::cancelOperation:
            key = K::escape;
            break;
        case KeyCommand::deleteBackward:
            key = K::backspace;
            break;
        case KeyCommand::moveUp:
            key = K::up;
            break;
        case KeyCommand::moveDown:
            key = K::down;
            break;
        case KeyCommand::moveLeft:
            key = K::left;
            break;
        case KeyCommand::moveRight:
            key = K::right;
            break;
        case KeyCommand::insertTab:
            key = K::tab;
            break;
        case KeyCommand::insertBacktab:
            // The encoder knows Backtab only as Tab with Shift, so the bit is set here even when
            // no pending key supplies it.
            key = K::tab;
            modifiers |= Mods::shift;
            break;
        case KeyCommand::moveToBeginningOfLine:
            key = K::home;
            break;
        case KeyCommand::moveToEndOfLine:
            key = K::end;
            break;
        case KeyCommand::pageUp:
            if (!view_.emulator().applicationCursor()) {
                view_.pageUp();
                return;
            }
            key = K::pageUp;
            break;
        case KeyCommand::pageDown:
            if (!view_.emulator().applicationCursor()) {
                // On the alternate buffer Page Down goes to the program; on the normal one the
                // view scrolls by a screenful, 24 lines on a terminal of 24 rows.
                if (view_.emulator().isCurrentBufferAlternate()) {
                    sendText(EscapeSequences::pageDown);
                } else {
                    view_.scrollDown(static_cast<int>(view_.emulator().rows()));
                }
                return;
            }
            key = K::pageDown;
            break;
        }
        // A held key's repeats stay repeats where event types are reported.
        const auto type =
            pending_ && (view_.emulator().currentKeyboardFlags() & Flags::reportEventTypes) != 0
                ? pending_->type
                : KittyKeyboardEventType::press;
        if (sendKittyKeyEvent(KittyKeyEvent{
                KittyKey::functional(key), modifiers, type, std::nullopt, {}, {}, composing_})) {
            return;
        }
    }
    sendLegacyCommand(command);
}

// Sends fixed sequences that carry no modifiers. Application cursor mode picks between the two
// forms of the up, down, Home and End keys, and decides whether Page Up goes to the program or
// moves the view.
void TerminalKeyboardInput::sendLegacyCommand(KeyCommand command) {
    const bool application = view_.emulator().applicationCursor();
    switch (command) {
    case KeyCommand::insertNewline:
        sendText(EscapeSequences::carriageReturn);
        break;
    case KeyCommand::cancelOperation:
        sendText(EscapeSequences::escape);
        break;
    case KeyCommand::deleteBackward:
        sendText(backspaceSendsControlH_ ? std::string_view("\x08") : EscapeSequences::backspace);
        break;
    case KeyCommand::moveUp:
        sendText(application ? EscapeSequences::cursorUpApplication
                             : EscapeSequences::cursorUpNormal);
        break;
    case KeyCommand::moveDown:
        sendText(application ? EscapeSequences::cursorDownApplication
                             : EscapeSequences::cursorDownNormal);
        break;
    case KeyCommand::moveLeft:
        // The argument is true for left and false for right.
        view_.sendCursorKey(true);
        break;
    case KeyCommand::moveRight:
        view_.sendCursorKey(false);
        break;
    case KeyCommand::insertTab:
        sendText(EscapeSequences::tab);
        break;
    case KeyCommand::insertBacktab:
        sendText(EscapeSequences::backTab);
        break;
    case KeyCommand::moveToBeginningOfLine:
        sendText(application ? EscapeSequences::homeApplication : EscapeSequences::homeNormal);
        break;
    case KeyCommand::moveToEndOfLine:
        sendText(application ? EscapeSequences::endApplication : EscapeSequences::endNormal);
        break;
    // Both page commands repeat the tests of doCommand because sendLegacyFunctionalKey and the
    // Meta branch of legacyKeyPress come here directly.
    case KeyCommand::pageUp:
        if (application) {
            sendText(EscapeSequences::pageUp);
        } else {
            view_.pageUp();
        }
        break;
    case KeyCommand::pageDown:
        if (application || view_.emulator().isCurrentBufferAlternate()) {
            sendText(EscapeSequences::pageDown);
        } else {
            view_.scrollDown(static_cast<int>(view_.emulator().rows()));
        }
        break;
    }
}

void TerminalKeyboardInput::keyRelease(QKeyEvent& event) {
    if (event.isAutoRepeat()) {
        return; // a repeat's release is no release
    }
    if (isApplicationKey(event)) {
        return; // its press was the window's
    }
    if (auto modifier = modifierKey(event.key(), event.nativeVirtualKey())) {
        reportModifierKey(event, *modifier, false);
        return;
    }
    const std::uint32_t flags = view_.emulator().currentKeyboardFlags();
    // Modifier keys are handled above this test because reportModifierKey checks the flags for
    // itself.
    if ((flags & Flags::reportEventTypes) == 0) {
        return;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const bool reportAll = (flags & Flags::reportAllKeysAsEscapeCodes) != 0;
    auto functional = kittyFunctionalKey(event.key(), modifiers, event.nativeVirtualKey());
    // A plain character's press goes out as text unless all keys are reported, so its release is
    // not reported either: with event types alone, letting go of a stays silent, while Ctrl+a
    // reports its release.
    if (!(modifiers.testFlag(Qt::ControlModifier) || reportAll ||
          (modifiers.testFlag(Qt::AltModifier) && optionAsMetaKey_) || functional)) {
        return;
    }
    if (!functional) {
        // Looked up only after the test above, so being Return, Escape, Tab or Backspace does not
        // by itself let a release through.
        functional = commandKeyAsFunctional(event.key(), modifiers);
    }
    std::optional<KittyKeyEvent> key;
    if (functional) {
        key = KittyKeyEvent{KittyKey::functional(*functional),
                            kittyModifiers(modifiers, event.nativeModifiers(), false),
                            KittyKeyboardEventType::release,
                            std::nullopt,
                            {},
                            {},
                            composing_};
    } else {
        // A release carries no text, and a key without an unshifted code point yields no event, so
        // nothing is sent for it.
        key = kittyTextKeyEvent(pendingFrom(event, KittyKeyboardEventType::release), std::nullopt);
    }
    if (key) {
        sendKittyKeyEvent(*key);
    }
}

// Modifier keys are reported only when the program wants all keys as escape codes, and their
// releases only if it wants event types too. While text is being composed they are held back, as
// they may belong to the composition.
bool TerminalKeyboardInput::reportModifierKey(const QKeyEvent& event, KittyFunctionalKey key,
                                              bool pressed) {
    const std::uint32_t flags = view_.emulator().currentKeyboardFlags();
    if ((flags & Flags::reportAllKeysAsEscapeCodes) == 0 || composing_) {
        return false;
    }
    if (!pressed && (flags & Flags::reportEventTypes) == 0) {
        return false;
    }
    // The state after the event: the key's own bit set while it is down. Qt adds the bit of
    // the key's keysym, which need not be the key's (Shift+Alt is Meta_L on the US layout, not
    // Super): that one goes first.
    std::uint32_t modifiers = kittyModifiers(event.modifiers(), event.nativeModifiers(), true) &
                              ~keysymModifierBit(event.key());
    if (key == K::capsLock) {
        // Caps Lock's bit is its lock, which the native state already tells.
    } else if (pressed) {
        // Pressing Shift alone thus reports the Shift bit set and releasing it reports the bit
        // clear, whichever state Qt gave with the event.
        modifiers |= modifierBit(key);
    } else {
        modifiers &= ~modifierBit(key);
    }
    return sendKittyKeyEvent(
        KittyKeyEvent{KittyKey::functional(key),
                      modifiers,
                      pressed ? (event.isAutoRepeat() ? KittyKeyboardEventType::repeatPress
                                                      : KittyKeyboardEventType::press)
                              : KittyKeyboardEventType::release,
                      std::nullopt,
                      {},
                      {},
                      composing_});
}

} // namespace brisel
