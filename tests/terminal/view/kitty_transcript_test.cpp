// The same real keys typed into kitty and into the view, both running kitty's `show_key`
// kitten on a pseudo-terminal: the kitten's transcripts of the two terminals' bytes must match
// but for the differences listed in kitty_differences.cpp, each with its reason. kitty is
// the peer, run as a program on the fixture's private display (one kitty per test program);
// XTest types into whichever window holds the focus.
#include <QWindow>
#include <cctype>
#include <memory>

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <support/private_display.h>
#include <support/spawned_process.h>
#include <support/xtest_keyboard.h>

#include "kitty_differences.h"
#include "program_fixture.h"
#include "scoped_environment.h"
#include "show_key_transcript.h"

namespace brisel::testing {
namespace {

constexpr const char* kittyProgram = "/usr/bin/kitty";
constexpr const char* kittyClass = "nerim-kitty-peer";

/// One step of a typist: a press, a release, or a press held until the server repeats it.
struct Step {
    enum class Kind { press, release, holdUntilRepeated };
    Kind kind;
    int key;
};
using Strokes = std::vector<Step>;

/// Presses the held keys in order, taps the key, releases the held keys in reverse.
Strokes chord(int key, const std::vector<int>& held = {}) {
    Strokes strokes;
    for (const int h : held) {
        strokes.push_back({Step::Kind::press, h});
    }
    strokes.push_back({Step::Kind::press, key});
    strokes.push_back({Step::Kind::release, key});
    for (auto h = held.rbegin(); h != held.rend(); ++h) {
        strokes.push_back({Step::Kind::release, *h});
    }
    return strokes;
}

/// With Num Lock switched on around the keys (and off again).
Strokes numLocked(Strokes keys) {
    Strokes strokes = chord(KEY_NUMLOCK);
    strokes.insert(strokes.end(), keys.begin(), keys.end());
    const Strokes off = chord(KEY_NUMLOCK);
    strokes.insert(strokes.end(), off.begin(), off.end());
    return strokes;
}

Strokes heldUntilRepeated(int key) {
    return {{Step::Kind::holdUntilRepeated, key}, {Step::Kind::release, key}};
}

struct TranscriptCase {
    std::string name;
    Strokes strokes;
};

/// One kitten run: the server's layout, the kitten's mode, the flags the fixture pushed first.
struct Transcript {
    const char* name;
    const char* layout;
    const char* mode;
    int pushedFlags;
    std::vector<TranscriptCase> (*cases)();
};

void PrintTo(const Transcript& t, std::ostream* os) {
    *os << t.name;
}

bool kittyForm(const Transcript& t) {
    return std::string(t.mode) == "kitty";
}

int activeFlags(const Transcript& t) {
    return kittyForm(t) ? 31 : t.pushedFlags;
}

/// A case's units as compared. How many repeats the server's auto-repeat makes depends on
/// the time the key is held, and under load Qt now and then takes a repeat for a release and
/// a new press (its auto-repeat detection races the server): a held key's case compares the
/// different units it holds.
std::string joined(std::vector<std::string> units, bool reports, bool held) {
    if (held) {
        std::sort(units.begin(), units.end());
        units.erase(std::unique(units.begin(), units.end()), units.end());
    }
    std::string text;
    for (const std::string& unit : units) {
        text += text.empty() || !reports ? unit : " / " + unit;
    }
    return text;
}

/// The sentinel after each case: Insert then F12. Keypad 0 with Num Lock off is an Insert too,
/// but no case types Insert then F12.
Strokes sentinel() {
    Strokes strokes = chord(KEY_INSERT);
    const Strokes f12 = chord(KEY_F12);
    strokes.insert(strokes.end(), f12.begin(), f12.end());
    return strokes;
}

/// The units the sentinel leaves.
std::vector<std::string> sentinelUnits(const Transcript& t) {
    if (kittyForm(t)) {
        return {"INSERT PRESS | CSI 2 ~", "INSERT RELEASE | CSI 2 ; 1 : 3 ~",
                "F12 PRESS | CSI 24 ~", "F12 RELEASE | CSI 24 ; 1 : 3 ~"};
    }
    if ((activeFlags(t) & 2) != 0) {
        return {"\\x1b[2~", "\\x1b[2;1:3~", "\\x1b[24~", "\\x1b[24;1:3~"};
    }
    return {"\\x1b[2~", "\\x1b[24~"};
}

class KittyTranscripts : public ProgramFixture, public ::testing::WithParamInterface<Transcript> {
protected:
    /// The display comes first: the application connects to it.
    void SetUp() override {
        if (::access(kittyProgram, X_OK) != 0) {
            GTEST_SKIP() << "kitty is not installed (Debian package kitty, the peer here)";
        }
        const Transcript& t = GetParam();
        display_ = std::make_unique<nerim::test::PrivateDisplay>(t.layout);
        ASSERT_TRUE(display_->started()) << "Xvfb did not start";
        environment_ = std::make_unique<ScopedEnvironment>();
        environment_->setRealKeyDisplay(display_->name());
        ProgramFixture::SetUp();
        keyboard_ = std::make_unique<nerim::test::XTestKeyboard>(display_->name());
        ASSERT_TRUE(keyboard_->connected());
        makeView({800, 400});
        kittyTypescript_ = folder_.path() / "kitty.typescript";
        viewTypescript_ = folder_.path() / "view.typescript";
        // No shortcuts of kitty's own: every key reaches the kitten.
        kitty_ = std::make_unique<nerim::test::SpawnedProcess>(
            std::vector<std::string>{
                kittyProgram, "--config", "NONE", "-o", "clear_all_shortcuts=yes", "-o",
                "cursor_blink_interval=0", "-o", "enable_audio_bell=no", "--class", kittyClass,
                "/bin/sh", "-c",
                showKeyCommand(kittyProgram, t.mode, t.pushedFlags, kittyTypescript_)},
            nerim::test::ProcessOutput{folder_.path() / "kitty.log"});
        ASSERT_TRUE(kitty_->started());
        start("/bin/sh",
              {"-c", showKeyCommand(kittyProgram, t.mode, t.pushedFlags, viewTypescript_)});
    }

    void TearDown() override {
        kitty_.reset();
        keyboard_.reset();
        ProgramFixture::TearDown();
        environment_.reset();
        display_.reset();
    }

    std::vector<std::string> units(const std::filesystem::path& typescript) {
        return showKeyUnits(typescript,
                            kittyForm(GetParam()) ? ShowKeyForm::reports : ShowKeyForm::bytes);
    }

    void type(const Strokes& strokes, const std::filesystem::path& typescript) {
        for (const Step& step : strokes) {
            switch (step.kind) {
            case Step::Kind::press:
                keyboard_->press(step.key);
                break;
            case Step::Kind::release:
                keyboard_->release(step.key);
                break;
            case Step::Kind::holdUntilRepeated: {
                keyboard_->press(step.key);
                keyboard_->sync();
                // Until a repeat is reported, or, where the key has no repeat form, the press
                // and two repeats. Qt misses some repeats under load (see `joined`):
                // the deadline is generous.
                const std::size_t before = units(typescript).size();
                // Without report-all-keys a key sent as text or legacy bytes repeats as such.
                const int flags = activeFlags(GetParam());
                const bool types = (flags & 8) != 0 ||
                                   ((flags & 2) != 0 && step.key != KEY_A && step.key != KEY_ENTER);
                EXPECT_TRUE(waitFor([&] {
                    const std::vector<std::string> now = units(typescript);
                    if (!types) {
                        return now.size() >= before + 3;
                    }
                    return std::any_of(now.begin() + std::min(before, now.size()), now.end(),
                                       [](const std::string& unit) {
                                           return unit.find(" REPEAT") != std::string::npos ||
                                                  (unit.rfind("\\x1b[", 0) == 0 &&
                                                   unit.find(":2") != std::string::npos);
                                       });
                })) << "no repeat arrived";
                break;
            }
            }
        }
        keyboard_->sync();
    }

    /// Whether the transcript after `consumed` units ends with the sentinel's units; if so
    /// the units before it, and `consumed` moves past it.
    std::optional<std::vector<std::string>>
    takeUpToSentinel(const std::filesystem::path& typescript, std::size_t& consumed) {
        const std::vector<std::string> sentinel = sentinelUnits(GetParam());
        const std::vector<std::string> all = units(typescript);
        if (all.size() < consumed + sentinel.size()) {
            return std::nullopt;
        }
        const auto sentinelStart = all.end() - static_cast<std::ptrdiff_t>(sentinel.size());
        if (!std::equal(sentinel.begin(), sentinel.end(), sentinelStart)) {
            return std::nullopt;
        }
        std::vector<std::string> taken(all.begin() + static_cast<std::ptrdiff_t>(consumed),
                                       sentinelStart);
        consumed = all.size();
        return taken;
    }

    /// Types each case and the sentinel after it; the units of each case.
    std::vector<std::vector<std::string>> typeCases(const std::vector<TranscriptCase>& cases,
                                                    const std::filesystem::path& typescript,
                                                    std::size_t consumed) {
        std::vector<std::vector<std::string>> typed;
        for (const TranscriptCase& c : cases) {
            type(c.strokes, typescript);
            type(sentinel(), typescript);
            std::optional<std::vector<std::string>> units;
            const bool arrived = waitFor(
                [&] { return (units = takeUpToSentinel(typescript, consumed)).has_value(); });
            if (!arrived) {
                const std::vector<std::string> all = this->units(typescript);
                std::string tail;
                for (std::size_t i = consumed; i < all.size(); ++i) {
                    tail += "[" + all[i] + "]";
                }
                ADD_FAILURE() << c.name << ": the sentinel never arrived in "
                              << typescript.filename() << "; after the previous case: " << tail;
            }
            if (!arrived) {
                return typed;
            }
            typed.push_back(std::move(*units));
        }
        return typed;
    }

    std::unique_ptr<nerim::test::PrivateDisplay> display_;
    std::unique_ptr<ScopedEnvironment> environment_;
    std::unique_ptr<nerim::test::XTestKeyboard> keyboard_;
    std::unique_ptr<nerim::test::SpawnedProcess> kitty_;
    std::filesystem::path kittyTypescript_;
    std::filesystem::path viewTypescript_;
};

TEST_P(KittyTranscripts, MatchKittysButForTheListedDifferences) {
    const Transcript& t = GetParam();
    const std::vector<TranscriptCase> cases = t.cases();
    // kitty's window first: shown, it takes the focus.
    std::optional<std::uint32_t> kittyWindow;
    ASSERT_TRUE(waitFor(
        [&] {
            kittyWindow = keyboard_->findWindow(kittyClass);
            return kittyWindow.has_value() && showKeyStarted(kittyTypescript_);
        },
        60'000))
        << "kitty did not start the kitten";

    // Then the view: once its screen shows the prompt, the kitten's modes are set.
    ASSERT_TRUE(waitFor([&] { return screenShows(*view_, "will terminate"); }, 60'000))
        << "the kitten did not start in the view";
    // The server takes a focus request only when it is newer than the last one, and Qt would
    // send the time of the last event it saw: the keyboard asks for "now".
    keyboard_->focus(static_cast<std::uint32_t>(window_->winId()));
    view_->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), 10'000));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == view_; }));
    const std::vector<std::vector<std::string>> viewUnits =
        typeCases(cases, viewTypescript_, units(viewTypescript_).size());
    ASSERT_EQ(viewUnits.size(), cases.size());

    keyboard_->focus(*kittyWindow);
    // kitty may not have read the kitten's modes when its prompt is in the typescript: the
    // sentinel is typed until kitty reports it in the mode's form.
    std::size_t consumed = 0;
    bool inMode = false;
    for (int attempt = 0; attempt < 10 && !inMode; ++attempt) {
        type(sentinel(), kittyTypescript_);
        inMode = waitFor([&] { return takeUpToSentinel(kittyTypescript_, consumed).has_value(); },
                         6'000);
    }
    ASSERT_TRUE(inMode) << "kitty never reported the sentinel in mode " << t.mode;
    const std::vector<std::vector<std::string>> kittyUnits =
        typeCases(cases, kittyTypescript_, consumed);
    ASSERT_EQ(kittyUnits.size(), cases.size());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TranscriptCase& c = cases[i];
        const bool reports = kittyForm(t);
        const bool held = std::any_of(c.strokes.begin(), c.strokes.end(), [](const Step& s) {
            return s.kind == Step::Kind::holdUntilRepeated;
        });
        std::vector<std::string> expected = kittyUnits[i];
        const char* literal = nullptr;
        std::string why;
        for (const TranscriptDifference& d : transcriptDifferences()) {
            if (!differenceCovers(d, t.name, c.name)) {
                continue;
            }
            if (d.fromKitty != nullptr) {
                expected = d.fromKitty(std::move(expected));
            } else {
                literal = d.view;
                why = d.why;
            }
        }
        const std::string kitty = joined(kittyUnits[i], reports, held);
        const std::string view = joined(viewUnits[i], reports, held);
        if (literal != nullptr) {
            EXPECT_EQ(view, literal) << c.name << " (" << why << "); kitty: " << kitty;
            EXPECT_NE(kitty, literal) << c.name << ": no longer differs (" << why << ")";
        } else {
            EXPECT_EQ(view, joined(expected, reports, held)) << c.name << "; kitty: " << kitty;
        }
    }
}

const std::vector<int> shift{KEY_LEFTSHIFT};
const std::vector<int> ctrl{KEY_LEFTCTRL};
const std::vector<int> alt{KEY_LEFTALT};

/// Arrows under each combination of Shift, Alt and Ctrl.
void addArrows(std::vector<TranscriptCase>& cases) {
    const std::pair<const char*, int> arrows[] = {
        {"up", KEY_UP}, {"down", KEY_DOWN}, {"left", KEY_LEFT}, {"right", KEY_RIGHT}};
    const std::pair<const char*, int> modifiers[] = {
        {"Shift", KEY_LEFTSHIFT}, {"Alt", KEY_LEFTALT}, {"Ctrl", KEY_LEFTCTRL}};
    for (const auto& [name, key] : arrows) {
        for (int combination = 0; combination < 8; ++combination) {
            std::string caseName;
            std::vector<int> held;
            for (int m = 0; m < 3; ++m) {
                if ((combination & (1 << m)) != 0) {
                    caseName += modifiers[m].first;
                    held.push_back(modifiers[m].second);
                }
            }
            cases.push_back(
                {caseName + (caseName.empty()
                                 ? name
                                 : std::string(1, static_cast<char>(std::toupper(
                                                      static_cast<unsigned char>(name[0])))) +
                                       (name + 1)),
                 chord(key, held)});
        }
    }
}

/// Letters, digits, punctuation, the editing keys, F1 to F12, the keypad with Num Lock off
/// and on, the navigation keys and the arrows under every modifier.
std::vector<TranscriptCase> keyTable() {
    std::vector<TranscriptCase> cases = {
        {"a", chord(KEY_A)},
        {"shiftA", chord(KEY_A, shift)},
        {"ctrlA", chord(KEY_A, ctrl)},
        {"altX", chord(KEY_X, alt)},
        {"ctrlAltX", chord(KEY_X, {KEY_LEFTCTRL, KEY_LEFTALT})},
        {"ctrlShiftZ", chord(KEY_Z, {KEY_LEFTCTRL, KEY_LEFTSHIFT})},
        {"digit7", chord(KEY_7)},
        {"shift1", chord(KEY_1, shift)},
        {"ctrl2", chord(KEY_2, ctrl)},
        {"minus", chord(KEY_MINUS)},
        {"equal", chord(KEY_EQUAL)},
        {"bracketLeft", chord(KEY_LEFTBRACE)},
        {"semicolon", chord(KEY_SEMICOLON)},
        {"apostrophe", chord(KEY_APOSTROPHE)},
        {"grave", chord(KEY_GRAVE)},
        {"comma", chord(KEY_COMMA)},
        {"slash", chord(KEY_SLASH)},
        {"backslash", chord(KEY_BACKSLASH)},
        {"shiftSlash", chord(KEY_SLASH, shift)},
        {"space", chord(KEY_SPACE)},
        {"ctrlSpace", chord(KEY_SPACE, ctrl)},
        {"return", chord(KEY_ENTER)},
        {"backspace", chord(KEY_BACKSPACE)},
        {"altBackspace", chord(KEY_BACKSPACE, alt)},
        {"tab", chord(KEY_TAB)},
        {"shiftTab", chord(KEY_TAB, shift)},
        {"escape", chord(KEY_ESC)},
        {"delete", chord(KEY_DELETE)},
        {"home", chord(KEY_HOME)},
        {"end", chord(KEY_END)},
        {"pageUp", chord(KEY_PAGEUP)},
        {"pageDown", chord(KEY_PAGEDOWN)},
        {"shiftPageUp", chord(KEY_PAGEUP, shift)},
        {"ctrlHome", chord(KEY_HOME, ctrl)},
    };
    const int functionKeys[] = {KEY_F1, KEY_F2, KEY_F3, KEY_F4,  KEY_F5,  KEY_F6,
                                KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12};
    for (int i = 0; i < 12; ++i) {
        cases.push_back({"f" + std::to_string(i + 1), chord(functionKeys[i])});
    }
    cases.push_back({"shiftF3", chord(KEY_F3, shift)});
    cases.push_back({"ctrlF5", chord(KEY_F5, ctrl)});
    const std::pair<const char*, int> keypad[] = {{"0", KEY_KP0},
                                                  {"1", KEY_KP1},
                                                  {"2", KEY_KP2},
                                                  {"3", KEY_KP3},
                                                  {"4", KEY_KP4},
                                                  {"5", KEY_KP5},
                                                  {"6", KEY_KP6},
                                                  {"7", KEY_KP7},
                                                  {"8", KEY_KP8},
                                                  {"9", KEY_KP9},
                                                  {"Decimal", KEY_KPDOT},
                                                  {"Enter", KEY_KPENTER},
                                                  {"Add", KEY_KPPLUS},
                                                  {"Subtract", KEY_KPMINUS},
                                                  {"Multiply", KEY_KPASTERISK},
                                                  {"Divide", KEY_KPSLASH}};
    for (const auto& [name, key] : keypad) {
        cases.push_back({std::string("keypad") + name + "NumLockOff", chord(key)});
        cases.push_back({std::string("keypad") + name + "NumLockOn", numLocked(chord(key))});
    }
    addArrows(cases);
    return cases;
}

/// The key table, then repeats and the modifier keys alone.
std::vector<TranscriptCase> kittyTable() {
    std::vector<TranscriptCase> cases = keyTable();
    const std::vector<TranscriptCase> more = {
        {"repeatedA", heldUntilRepeated(KEY_A)},
        {"repeatedUp", heldUntilRepeated(KEY_UP)},
        {"repeatedReturn", heldUntilRepeated(KEY_ENTER)},
        {"leftShiftAlone", chord(KEY_LEFTSHIFT)},
        {"rightShiftAlone", chord(KEY_RIGHTSHIFT)},
        {"leftCtrlAlone", chord(KEY_LEFTCTRL)},
        {"rightCtrlAlone", chord(KEY_RIGHTCTRL)},
        {"leftAltAlone", chord(KEY_LEFTALT)},
        {"rightAltAlone", chord(KEY_RIGHTALT)},
        {"leftSuperAlone", chord(KEY_LEFTMETA)},
        {"numLockTwice", numLocked({})},
        {"capsLockTwice",
         [] {
             Strokes s = chord(KEY_CAPSLOCK);
             const Strokes off = chord(KEY_CAPSLOCK);
             s.insert(s.end(), off.begin(), off.end());
             return s;
         }()},
        {"capsLockA",
         [] {
             Strokes s = chord(KEY_CAPSLOCK);
             const Strokes a = chord(KEY_A);
             s.insert(s.end(), a.begin(), a.end());
             const Strokes off = chord(KEY_CAPSLOCK);
             s.insert(s.end(), off.begin(), off.end());
             return s;
         }()},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

/// The keys that differ between the layouts, AltGr among them.
std::vector<TranscriptCase> layoutTable() {
    return {
        {"q", chord(KEY_Q)},
        {"shiftQ", chord(KEY_Q, shift)},
        {"ctrlQ", chord(KEY_Q, ctrl)},
        {"w", chord(KEY_W)},
        {"y", chord(KEY_Y)},
        {"z", chord(KEY_Z)},
        {"shiftZ", chord(KEY_Z, shift)},
        {"ctrlZ", chord(KEY_Z, ctrl)},
        {"altZ", chord(KEY_Z, alt)},
        {"digit1", chord(KEY_1)},
        {"shift2", chord(KEY_2, shift)},
        {"semicolon", chord(KEY_SEMICOLON)},
        {"shiftSemicolon", chord(KEY_SEMICOLON, shift)},
        // Not the key right of P: a dead key on fr, after which kitty drops the next key.
        {"apostrophe", chord(KEY_APOSTROPHE)},
        {"comma", chord(KEY_COMMA)},
        {"key102nd", chord(KEY_102ND)},
        {"rightAltQ", chord(KEY_Q, {KEY_RIGHTALT})},
        {"rightAltE", chord(KEY_E, {KEY_RIGHTALT})},
        {"rightAltAlone", chord(KEY_RIGHTALT)},
    };
}

const Transcript transcripts[] = {
    {"normal", "us", "normal", 0, keyTable},
    {"application", "us", "application", 0, keyTable},
    {"kitty", "us", "kitty", 0, kittyTable},
    {"unchanged1", "us", "unchanged", 1, keyTable},
    {"unchanged3", "us", "unchanged", 3, kittyTable},
    {"unchanged11", "us", "unchanged", 11, kittyTable},
    {"germanNormal", "de", "normal", 0, layoutTable},
    {"germanKitty", "de", "kitty", 0, layoutTable},
    {"frenchNormal", "fr", "normal", 0, layoutTable},
    {"frenchKitty", "fr", "kitty", 0, layoutTable},
    {"russianNormal", "ru", "normal", 0, layoutTable},
    {"russianKitty", "ru", "kitty", 0, layoutTable},
};
INSTANTIATE_TEST_SUITE_P(Keys, KittyTranscripts, ::testing::ValuesIn(transcripts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisel::testing
