// The key encoder as a table of key, modifiers, flags and modes to bytes; the CSI u flag stack.
#include <gtest/gtest.h>

#include <terminal/emulator/kitty_keyboard.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

namespace M = KittyKeyboardModifiers;
using F = KittyFunctionalKey;
using T = KittyKeyboardEventType;

// The remaining fields, the alternate keys and the composing mark, start out empty and false;
// cases that need them set them afterwards. A missing text is nullopt, which is not the same as an
// empty string.
KittyKeyEvent key(char32_t c, std::uint32_t modifiers = 0, std::optional<std::string> text = {},
                  T type = T::press) {
    return {KittyKey::unicode(c), modifiers, type, std::move(text), {}, {}, false};
}

KittyKeyEvent fn(F k, std::uint32_t modifiers = 0, std::optional<std::string> text = {},
                 T type = T::press) {
    return {KittyKey::functional(k), modifiers, type, std::move(text), {}, {}, false};
}

struct EncodeCase {
    const char* name;
    KittyKeyEvent event;
    std::uint32_t flags;
    // Holding nullopt means that the event sends nothing at all. The case for ctrl with space
    // builds its value by count, because a literal holding just a NUL would convert to an empty
    // string.
    std::optional<std::string> bytes;
    bool applicationCursor = false;
    bool backspaceSendsControlH = false;
    bool applicationKeypad = false;
};

TEST(KittyKeyEncoder, Table) {
    // The shifted key is set in the event for both cases that use it, but shows up only when the
    // flags ask for alternates: flags 8 give "97;2u", while 12 (8 + 4) gives "97:65;2u".
    KittyKeyEvent shiftedA = key('a', M::shift, "A");
    shiftedA.shiftedKey = U'A';
    KittyKeyEvent composing = key('a', 0, "a");
    composing.composing = true;
    // Flags add up: 1 disambiguates, 2 reports event types, 4 alternate keys, 8 all keys, 16 text,
    // so 24 is all keys with text. The modifier parameter is one more than the modifier bits: ctrl
    // (4) gives 5, ctrl with shift (4 + 1) gives 6, ctrl with caps lock (4 + 64) gives 69. A
    // repeat or release follows it as ":2" or ":3", and then the parameter is written even without
    // modifiers, as in "1;1:2A" for a repeated up.
    const EncodeCase cases[] = {
        // Disambiguate.
        {"a", key('a', 0, "a"), 1, "a"},
        {"ctrl a", key('a', M::ctrl, "\x01"), 1, "\x1b[97;5u"},
        {"alt a", key('a', M::alt, "a"), 1, "\x1b[97;3u"},
        {"ctrl shift a", key('a', M::ctrl | M::shift), 1, "\x1b[97;6u"},
        {"escape", fn(F::escape, 0, "\x1b"), 1, "\x1b[27u"},
        {"enter", fn(F::enter, 0, "\r"), 1, "\r"},
        {"shift enter", fn(F::enter, M::shift, "\r"), 1, "\x1b[13;2u"},
        {"f1", fn(F::f1), 1, "\x1b[P"},
        {"shift f1", fn(F::f1, M::shift), 1, "\x1b[1;2P"},
        {"up", fn(F::up), 1, "\x1b[A"},
        {"up app", fn(F::up), 1, "\x1b[A", true},
        {"insert", fn(F::insert), 1, "\x1b[2~"},
        {"f3", fn(F::f3), 1, "\x1b[13~"},
        {"f13", fn(F::f13), 1, "\x1b[57376u"},
        {"keypad 5 with text", fn(F::keypad5, 0, "5"), 1, "\x1b[57404u"},
        {"release", key('a', 0, "a", T::release), 1, std::nullopt},
        {"caps ctrl a", key('a', M::ctrl | M::capsLock), 1, "\x1b[97;69u"},
        {"backspace", fn(F::backspace, 0, "\x7f"), 1, "\x7f"},
        {"backspace ^H", fn(F::backspace, 0, "\x7f"), 1, "\x08", false, true},
        {"ctrl backspace", fn(F::backspace, M::ctrl), 1, "\x1b[127;5u"},
        {"modifier key", fn(F::leftShift, M::shift), 1, std::nullopt},
        {"composing", composing, 1, std::nullopt},
        // Event types only.
        {"up app, types", fn(F::up), 2, "\x1bOA", true},
        {"up, types", fn(F::up), 2, "\x1b[A"},
        {"f1, types", fn(F::f1), 2, "\x1bOP"},
        // Disambiguate and event types.
        {"ctrl a release", key('a', M::ctrl, {}, T::release), 3, "\x1b[97;5:3u"},
        {"a release with text", key('a', 0, "a", T::release), 3, std::nullopt},
        {"up repeat", fn(F::up, 0, {}, T::repeatPress), 3, "\x1b[1;1:2A"},
        {"enter release", fn(F::enter, 0, {}, T::release), 3, std::nullopt},
        {"pgup repeat", fn(F::pageUp, 0, {}, T::repeatPress), 3, "\x1b[5;1:2~"},
        // Report all and associated text.
        {"a, all+text", key('a', 0, "a"), 24, "\x1b[97;;97u"},
        {"enter, all+text", fn(F::enter, 0, "\r"), 24, "\x1b[13u"},
        {"ctrl a, all+text", key('a', M::ctrl, "\x01"), 24, "\x1b[97;5u"},
        {"shift a, all", shiftedA, 8, "\x1b[97;2u"},
        {"left shift, all", fn(F::leftShift, M::shift), 8, "\x1b[57441;2u"},
        {"enter release, all+types", fn(F::enter, 0, {}, T::release), 10, "\x1b[13;1:3u"},
        // Report all and alternate keys.
        {"shift a, all+alternates", shiftedA, 12, "\x1b[97:65;2u"},
        // Classic (flags 0).
        {"classic a", key('a', 0, "a"), 0, "a"},
        {"classic ctrl a", key('a', M::ctrl, "\x01"), 0, "\x01"},
        {"classic ctrl A", key('A', M::ctrl), 0, "\x01"},
        {"classic alt b", key('b', M::alt), 0,
         "\x1b"
         "b"},
        {"classic ctrl space", key(' ', M::ctrl), 0, std::string(1, '\0')},
        {"classic caps ctrl a", key('a', M::ctrl | M::capsLock), 0, "\x01"},
        {"classic ctrl backspace", fn(F::backspace, M::ctrl), 0, "\x08"},
        {"classic shift tab", fn(F::tab, M::shift), 0, "\x1b[Z"},
        {"classic up", fn(F::up), 0, "\x1b[A"},
        {"classic up app", fn(F::up), 0, "\x1bOA", true},
        {"classic ctrl up", fn(F::up, M::ctrl), 0, "\x1b[1;5A"},
        {"classic f1", fn(F::f1), 0, "\x1bOP"},
        {"classic shift f2", fn(F::f2, M::shift), 0, "\x1b[1;2Q"},
        {"classic f5", fn(F::f5), 0, "\x1b[15~"},
        {"classic ctrl f12", fn(F::f12, M::ctrl), 0, "\x1b[24;5~"},
        {"classic f13", fn(F::f13), 0, "\x1b[1;2P"},
        {"classic f25", fn(F::f25), 0, "\x1b[1;5P"},
        {"classic delete", fn(F::delete_), 0, "\x1b[3~"},
        {"classic alt pgdn", fn(F::pageDown, M::alt), 0, "\x1b[6;3~"},
        {"classic super up", fn(F::up, M::super), 0, std::nullopt},
        {"classic menu", fn(F::menu), 0, std::nullopt},
        {"classic keypad app", fn(F::keypad1, 0, "1"), 0, "\x1bOq", false, false, true},
        {"classic keypad enter app", fn(F::keypadEnter), 0, "\x1bOM", false, false, true},
        {"classic keypad enter", fn(F::keypadEnter), 0, "\r"},
        {"classic keypad text", fn(F::keypad7, 0, "7"), 0, "7"},
        {"classic keypad left", fn(F::keypadLeft), 0, "\x1b[D"},
        {"classic keypad pgup shift", fn(F::keypadPageUp, M::shift), 0, "\x1b[5;2~"},
        {"none key", {KittyKey::none(), 0, T::press, {}, {}, {}, false}, 1, "\x1b[0u"},
    };
    for (const auto& c : cases) {
        // The table holds plain bools so that most rows can leave them out; here they become the
        // enums that encode takes.
        const auto bytes = c.event.encode(
            c.flags, c.applicationCursor ? ApplicationCursor::on : ApplicationCursor::off,
            c.applicationKeypad ? ApplicationKeypad::on : ApplicationKeypad::off,
            c.backspaceSendsControlH ? BackspaceSendsControlH::yes : BackspaceSendsControlH::no);
        // The bytes become a string so that a mismatch prints readably, and nullopt is carried
        // over so that "sends nothing" stays distinct from "sends no bytes".
        const std::optional<std::string> got =
            bytes ? std::optional(std::string(bytes->begin(), bytes->end())) : std::nullopt;
        EXPECT_EQ(got, c.bytes) << c.name;
    }
}

TEST(KittyKeyboardControl, PushPopSetAndQuery) {
    Harness h;
    h.feed(CSI ">1u" CSI "?u");
    EXPECT_EQ(h.delegate->replies, CSI "?1u");
    // With the push above, this makes 18 pushes onto a stack that holds at most 16, so the oldest
    // entries have to give way instead of the new push being refused.
    for (int i = 0; i < 17; ++i) {
        h.feed(CSI ">2u");
    }
    EXPECT_EQ(h.terminal->keyboardModeNormal().stack.size(), 16u);
    // Without a count, one entry is popped. The flags stay 2 because the entries that survived the
    // overflow come from the later pushes.
    h.feed(CSI "<u");
    EXPECT_EQ(h.terminal->currentKeyboardFlags(), 2u);
    // Asking for more pops than there are entries empties the stack and resets the flags to 0.
    // That 0 can't be a restored entry, as the ones left all held 2.
    h.feed(CSI "<100u");
    EXPECT_EQ(h.terminal->currentKeyboardFlags(), 0u);
    EXPECT_TRUE(h.terminal->keyboardModeNormal().stack.empty());
    // The second parameter picks how the flags are applied. Without it they replace the current
    // ones, giving 1; mode 2 adds, so 1 | 4 is 5; mode 3, used next, removes, so 5 without 1 is 4.
    h.feed(CSI "=1u" CSI "=4;2u");
    EXPECT_EQ(h.terminal->currentKeyboardFlags(), 5u);
    h.feed(CSI "=1;3u");
    EXPECT_EQ(h.terminal->currentKeyboardFlags(), 4u);
    // Of 255 only the five defined bits are kept, which gives 31.
    h.feed(CSI "=31;4u" CSI "=255u");
    EXPECT_EQ(h.terminal->currentKeyboardFlags(), 31u);
    // The pushes make the flags 1, 2, then 3; popping two goes back past 3 and 2 to 1.
    h.feed(CSI ">1u" CSI ">2u" CSI ">3u" CSI "<2u");
    EXPECT_EQ(h.terminal->currentKeyboardFlags(), 1u);
    // Replies pile up in the delegate, so the answer to the first query has to go before the next
    // is compared.
    h.delegate->replies.clear();
    // ESC SP G switches replies to 8-bit controls, so the answer opens with the single byte 0x9b
    // in place of ESC [.
    h.feed(ESC " G" CSI "?u");
    EXPECT_EQ(h.delegate->replies, "\x9b?1u");
}

TEST(KittyKeyboardControl, EachScreenHasItsOwnFlags) {
    Harness h;
    // The main screen's flags are set to 3 before the switch and the push happens on the alternate
    // screen, so any sharing between the two would show in the checks below.
    h.feed(CSI "=3u" CSI "?1049h" CSI ">8u");
    EXPECT_EQ(h.terminal->currentKeyboardFlags(), 8u);
    h.feed(CSI "?1049l");
    EXPECT_EQ(h.terminal->currentKeyboardFlags(), 3u);
    EXPECT_EQ(h.terminal->keyboardModeAlt().flags, 8u);
    // A full reset must clear both screens' flags, including those of the alternate screen, which
    // is not showing at this point.
    h.feed(ESC "c");
    EXPECT_EQ(h.terminal->keyboardModeNormal().flags, 0u);
    EXPECT_EQ(h.terminal->keyboardModeAlt().flags, 0u);
}

TEST(KittyKeyboardControl, PlainCsiURestoresTheCursor) {
    Harness h;
    // The cursor goes home between saving and restoring, so a CSI u that did nothing would be
    // noticed. Row 3, column 4 counted from one reads back as column 3, row 2 counted from zero.
    h.feed(CSI "3;4H" CSI "s" CSI "H" CSI "u");
    EXPECT_EQ(h.cursor(), (std::pair{3, 2}));
}

} // namespace
} // namespace brisel::testing
