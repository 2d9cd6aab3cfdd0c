/*
 * Holds the accepted differences between kitty's key transcripts and what the view sends, each
 * with its reason and either a function that rewrites the transcript or the literal text that
 * takes its place. A transcript is a list of units in which escapes are spelled out as text, so
 * ESC is the four characters \x1b. Most rewriting functions parse a unit into its fields, change
 * some of them and format it again; units that do not parse pass through those unchanged.
 * differenceCovers() tells which entries apply to a transcript and a case.
 */
#include "kitty_differences.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string_view>

#include <terminal/model/char_data.h>

namespace brisel::testing {

namespace {

// The highest of the eight modifier bits, matching the last place in modifierNames.
constexpr int numLockBit = 128;

/// The number a field of decimal digits spells; 0 for an empty field or one with anything else.
int fieldNumber(std::string_view field) {
    int value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops at the first character that is no digit, so "65x" is caught by the end
    // check, and a number too large for an int by the error.
    return error == std::errc{} && end == field.data() + field.size() ? value : 0;
}

/// A key event in either of the kitten's forms: "\x1b[97;2:3u" quoted, or a report
/// "Shift+a RELEASE | CSI 97 ; 2 : 3 u | ..." (header, the sequence spaced out, more lines).
struct KeyUnit {
    // Also decides how format() writes the unit: spaced separators and a header for a report,
    // compact ones for a quoted sequence.
    bool report = false;
    std::string header;
    std::string rest;                  // the report's lines after the sequence, with their " | "
    std::vector<std::string> keyField; // "97", "65" ... as written
    // The protocol sends the modifiers plus one, so a field of 5 is stored as 4. Zero stands for
    // an absent or empty field as well as for 1.
    int bits = 0;
    std::string type; // "", "2", "3"
    std::vector<std::string> textField;
    char final = 'u';
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Keeps empty parts, since the position of a field gives its meaning: "97;;97" has three parts
// with the modifiers empty.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(trimmed(part));
    }
    // getline yields nothing after a closing separator, so "97:" would lose its empty second part
    // without this. An empty text still gives no parts.
    if (!text.empty() && text.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

std::string joinedFields(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i == 0 ? "" : separator) + parts[i];
    }
    return out;
}

// Reads a unit of either form and returns nothing for plain text or a sequence without parameters.
// So "\x1b[A" does not parse, while "\x1b[1;2A" gives key field 1, bits 1 and final A.
std::optional<KeyUnit> parse(const std::string& unit) {
    KeyUnit key;
    std::string body;
    if (unit.rfind("\\x1b[", 0) == 0) {
        // Five characters, because the unit spells the escape as backslash, x, 1, b and the
        // bracket.
        body = unit.substr(5);
    } else if (const auto csi = unit.find(" | CSI "); csi != std::string::npos) {
        key.report = true;
        key.header = unit.substr(0, csi);
        // The marker " | CSI " is seven characters long. The sequence ends at the next bar, and
        // what follows is kept so that format() can put it back.
        const std::size_t start = csi + 7;
        const std::size_t end = unit.find(" | ", start);
        body = unit.substr(start, end == std::string::npos ? std::string::npos : end - start);
        key.rest = end == std::string::npos ? "" : unit.substr(end);
    } else {
        return std::nullopt;
    }
    if (body.empty()) {
        return std::nullopt;
    }
    key.final = body.back();
    // In a report a space stands before the final character; split() trims it off the last field.
    const std::vector<std::string> fields = split(body.substr(0, body.size() - 1), ';');
    if (fields.empty()) {
        return std::nullopt;
    }
    key.keyField = split(fields[0], ':');
    if (fields.size() > 1 && !fields[1].empty()) {
        const std::vector<std::string> mods = split(fields[1], ':');
        key.bits = fieldNumber(mods[0]) - 1;
        key.type = mods.size() > 1 ? mods[1] : "";
    }
    if (fields.size() > 2) {
        key.textField = split(fields[2], ':');
    }
    return key;
}

// The index is the bit number: Shift is 1, Alt 2, Ctrl 4, Super 8 and so on up to NumLock with
// 128. format() writes the names in this order, so reordering the array changes both meaning and
// output.
const char* const modifierNames[] = {"Shift", "Alt",  "Ctrl",     "Super",
                                     "Hyper", "Meta", "CapsLock", "NumLock"};

/// The header's key and action, without the modifier names before them.
std::string headerWithoutModifiers(const std::string& header) {
    std::string rest = header;
    // Starts over after each name removed, so the names may come in any order: "Ctrl+Shift+a
    // PRESS" ends as "a PRESS". A name with a space right after its plus is kept, as no key name
    // would be left.
    for (bool found = true; found;) {
        found = false;
        for (const char* name : modifierNames) {
            const std::string prefix = std::string(name) + "+";
            if (rest.rfind(prefix, 0) == 0 && rest.size() > prefix.size() &&
                rest[prefix.size()] != ' ') {
                rest.erase(0, prefix.size());
                found = true;
            }
        }
    }
    return rest;
}

// Writes the fields back in the form they were read in. The modifier names of a report's header
// are made anew from the bits, so a function that changes the bits need not touch the header.
std::string format(const KeyUnit& key) {
    const std::string sub = key.report ? " : " : ":";
    const std::string sep = key.report ? " ; " : ";";
    std::vector<std::string> fields{joinedFields(key.keyField, sub)};
    const bool text = !key.textField.empty();
    // Text is the third field, so the second has to be written even when it is empty, as in
    // "97;;97". An event type without modifiers needs the number too: bits 0 and type 3 give
    // "1:3".
    if (key.bits != 0 || !key.type.empty() || text) {
        std::string mods;
        if (key.bits != 0 || !key.type.empty()) {
            mods = std::to_string(key.bits + 1) + (key.type.empty() ? "" : sub + key.type);
        }
        fields.push_back(mods);
    }
    if (text) {
        fields.push_back(joinedFields(key.textField, sub));
    }
    // Without modifiers the letter forms leave out their key number 1 too.
    if (fields.size() == 1 && key.final != 'u' && key.final != '~' && fields[0] == "1") {
        fields[0].clear();
    }
    const std::string body = joinedFields(fields, sep);
    if (!key.report) {
        return "\\x1b[" + body + key.final;
    }
    std::string header = headerWithoutModifiers(key.header);
    std::string names;
    for (int bit = 0; bit < 8; ++bit) {
        if ((key.bits & (1 << bit)) != 0) {
            names += std::string(modifierNames[bit]) + "+";
        }
    }
    return names + header + " | CSI " + body + " " + key.final + key.rest;
}

int keyCode(const KeyUnit& key) {
    return key.keyField.empty() ? 0 : fieldNumber(key.keyField[0]);
}

/// The modifier bit a modifier key (kitty's codes 57441 to 57452) stands for.
int ownBit(int code) {
    if (code < 57441 || code > 57452) {
        return 0;
    }
    // The codes run through Shift, Ctrl, Alt, Super, Hyper and Meta twice, left keys first. Ctrl
    // and Alt stand the other way round in the bits, hence the swap of 1 and 2. For 57448 the
    // remainder is 1, which gives bit 2, the value 4 for Ctrl.
    return 1 << ((code - 57441) % 6 == 0   ? 0
                 : (code - 57441) % 6 == 1 ? 2
                 : (code - 57441) % 6 == 2 ? 1
                                           : (code - 57441) % 6);
}

bool isKeyUnit(const std::string& unit, int code, const char* name) {
    const auto key = parse(unit);
    if (key && keyCode(*key) == code) {
        return true;
    }
    // The fallback by name needs a space after the name and looks at its place, so that a name
    // standing after the first bar does not count. Without any bar find() returns npos, the
    // largest value, and the name is enough.
    return unit.find(std::string(name) + " ") != std::string::npos &&
           unit.find(" | ") > unit.find(name);
}

std::vector<std::string> withoutKey(std::vector<std::string> units, int code, const char* name) {
    std::erase_if(units, [&](const std::string& unit) { return isKeyUnit(unit, code, name); });
    return units;
}

std::vector<std::string> withoutNumLock(std::vector<std::string> units) {
    // The key's own events go first; what remains can carry Num Lock only as a modifier bit.
    units = withoutKey(std::move(units), 57360, "NUM_LOCK");
    for (std::string& unit : units) {
        // Units without the bit are left exactly as written. "\x1b[97;129u" has bits 128 and
        // becomes "\x1b[97u"; "\x1b[1;129A" becomes "\x1b[A".
        if (auto key = parse(unit); key && (key->bits & numLockBit) != 0) {
            key->bits &= ~numLockBit;
            unit = format(*key);
        }
    }
    return units;
}

std::vector<std::string> withoutLevelShift(std::vector<std::string> units) {
    return withoutKey(std::move(units), 57453, "ISO_LEVEL3_SHIFT");
}

std::vector<std::string> stateAfterTheEvent(std::vector<std::string> units) {
    for (std::string& unit : units) {
        auto key = parse(unit);
        const int bit = key ? ownBit(keyCode(*key)) : 0;
        if (bit == 0) {
            continue;
        }
        // A press of left Shift written "\x1b[57441u" becomes "\x1b[57441;2u", and its release
        // "\x1b[57441;2:3u" becomes "\x1b[57441;1:3u". Repeats are treated like presses.
        if (key->type == "3") {
            key->bits &= ~bit;
        } else {
            key->bits |= bit;
        }
        unit = format(*key);
    }
    return units;
}

// Swaps the O after ESC for a bracket, so "\x1bOA" becomes "\x1b[A". It would change any other key
// sent in this form too, so its entry is limited to the keypad cases.
std::vector<std::string> cursorFormsOfTheKeypad(std::vector<std::string> units) {
    for (std::string& unit : units) {
        if (unit.rfind("\\x1bO", 0) == 0) {
            unit = "\\x1b[" + unit.substr(5);
        }
    }
    return units;
}

// The two tables go by the same index: "5" stands at 5 and gives 57404. A digit from the main row
// looks the same as one from the keypad, so this suits the keypad cases alone.
std::vector<std::string> keypadTextAsEscapeCodes(std::vector<std::string> units) {
    const std::string keys = "0123456789./*-+";
    const int codes[] = {57399, 57400, 57401, 57402, 57403, 57404, 57405, 57406,
                         57407, 57408, 57409, 57410, 57411, 57412, 57413};
    for (std::string& unit : units) {
        if (unit.size() == 1 && keys.find(unit[0]) != std::string::npos) {
            unit = "\\x1b[" + std::to_string(codes[keys.find(unit[0])]) + "u";
        }
    }
    return units;
}

// Goes through the units in order and compares with those already kept, so a press has to stand
// before its release. Reports are kept whole; the rules apply to quoted sequences and single
// bytes.
std::vector<std::string> noReleaseOfTextKeys(std::vector<std::string> units) {
    std::vector<std::string> kept;
    for (const std::string& unit : units) {
        const auto key = parse(unit);
        if (!kept.empty() && unit == kept.back() &&
            (unit == "\\r" || unit == "\\t" || unit == "\\x7f")) {
            continue; // the release repeating Return's, Tab's or Backspace's byte
        }
        // Tab, Return, Escape and Backspace lose their release even when the press was an escape
        // code, as with Ctrl+Tab.
        const bool legacyKey = key && (keyCode(*key) == 9 || keyCode(*key) == 13 ||
                                       keyCode(*key) == 27 || keyCode(*key) == 127);
        if (key && !key->report && key->type == "3" && legacyKey) {
            continue;
        }
        // Codes from 57344 up are functional keys and keep their release. Below that it stays only
        // if the press was an escape code too: after "a" the unit "\x1b[97;1:3u" goes, after
        // "\x1b[97;5u" the unit "\x1b[97;5:3u" stays.
        if (key && !key->report && key->type == "3" && keyCode(*key) < 57344 && key->final == 'u') {
            const std::string code = key->keyField[0];
            const bool pressedAsEscape = std::any_of(kept.begin(), kept.end(), [&](const auto& u) {
                const auto k = parse(u);
                return k && !k->keyField.empty() && k->keyField[0] == code && k->type != "3";
            });
            if (!pressedAsEscape) {
                continue;
            }
        }
        kept.push_back(unit);
    }
    return kept;
}

std::string utf8(char32_t c) {
    std::string out;
    appendUtf8(out, c);
    return out;
}

std::vector<std::string> withNonAsciiText(std::vector<std::string> units) {
    for (std::string& unit : units) {
        auto key = parse(unit);
        // Skips what has no text to add: releases, functional keys, chords with Alt, Ctrl or
        // Super, and reports that already show some. ASCII keys are left out because kitty gives
        // their text itself.
        if (!key || !key->report || !key->textField.empty() || key->type == "3" ||
            keyCode(*key) < 0x80 || keyCode(*key) >= 57344 || (key->bits & (2 | 4 | 8)) != 0) {
            continue;
        }
        // With Shift held the second key field, if filled, is the character typed: "246 : 214"
        // with Shift gives the text 214, without Shift 246. An empty second field falls back to
        // the first.
        const bool shifted =
            (key->bits & 1) != 0 && key->keyField.size() > 1 && !key->keyField[1].empty();
        const std::string text = shifted ? key->keyField[1] : key->keyField[0];
        key->textField = {text};
        key->header += " " + utf8(static_cast<char32_t>(fieldNumber(text)));
        unit = format(*key);
    }
    return units;
}

} // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Entries may overlap: a keypad case of unchanged3 falls under the general entries, the
// keypad one and the one on releases. The text entries hold a whole result, so a change to the
// encoder means editing them by hand.
const std::vector<TranscriptDifference>& transcriptDifferences() {
    static const std::vector<TranscriptDifference> list = {
        {"*", "*",
         "modifier keys report the modifier state after the event (their own bit set on the "
         "press, cleared on the release), as the view's modifier tracking does; kitty reports "
         "the state before it",
         stateAfterTheEvent},
        {"*", "*", "Num Lock is neither a key nor a modifier bit in the view's tables",
         withoutNumLock},
        {"*", "*", "AltGr (ISO_Level3_Shift) is a level shift and reports nothing",
         withoutLevelShift},
        {"normal", "pageUp", "PageUp and PageDown scroll the view on the normal screen", nullptr,
         ""},
        {"normal", "pageDown", "PageUp and PageDown scroll the view on the normal screen", nullptr,
         ""},
        {"normal application", "ctrlShiftZ",
         "legacy Ctrl+Shift+letter sends the letter's control byte, as xterm does; kitty sends "
         "CSI u",
         nullptr, "\\x1a"},
        {"normal application", "ctrl2",
         "legacy Control bytes exist for letters, [ \\ ] ^ 6 _ and space only", nullptr, ""},
        {"normal application", "keypad5NumLockOff",
         "keypad Begin has no legacy sequence in the encoder", nullptr, ""},
        {"unchanged1", "keypad5NumLockOff",
         "the encoder reports keypad Begin as CSI 57427 u under disambiguation", nullptr,
         "\\x1b[57427u"},
        {"unchanged3 unchanged11", "keypad5NumLockOff",
         "the encoder reports keypad Begin as CSI 57427 u under disambiguation", nullptr,
         "\\x1b[57427u\\x1b[57427;1:3u"},
        {"application", "keypad*",
         "the encoder sends the keypad's cursor keys (Num Lock off) in their CSI form whatever "
         "the cursor key mode",
         cursorFormsOfTheKeypad},
        {"unchanged1 unchanged3", "keypad*",
         "under disambiguation the encoder reports the keypad keys as CSI u, as the protocol "
         "asks; kitty sends their text",
         keypadTextAsEscapeCodes},
        {"unchanged1", "f3", "the encoder sends F3 as CSI 13 ~ (CSI R is a cursor position report)",
         nullptr, "\\x1b[13~"},
        {"unchanged1", "shiftF3",
         "the encoder sends F3 as CSI 13 ~ (CSI R is a cursor position report)", nullptr,
         "\\x1b[13;2~"},
        {"unchanged3 unchanged11", "f3",
         "the encoder sends F3 as CSI 13 ~ (CSI R is a cursor position report)", nullptr,
         "\\x1b[13~\\x1b[13;1:3~"},
        {"unchanged3", "shiftF3",
         "the encoder sends F3 as CSI 13 ~ (CSI R is a cursor position report)", nullptr,
         "\\x1b[13;2~\\x1b[13;2:3~"},
        {"unchanged11", "shiftF3",
         "the encoder sends F3 as CSI 13 ~ (CSI R is a cursor position report)", nullptr,
         "\\x1b[57441;2u\\x1b[13;2~\\x1b[13;2:3~\\x1b[57441;1:3u"},
        {"unchanged3", "*",
         "without report-all-keys the encoder reports no release of a key sent as text, nor of "
         "Escape, Return, Tab and Backspace; kitty 0.26 does, and resends Return's, Tab's and "
         "Backspace's byte on their release",
         noReleaseOfTextKeys},
        {"kitty germanKitty frenchKitty russianKitty", "*",
         "kitty 0.26 leaves out the associated text of keys beyond ASCII", withNonAsciiText},
        {"germanKitty", "rightAltQ",
         "an AltGr character is reported as the key's unshifted character with the AltGr "
         "character as its text; kitty reports the AltGr character as the key",
         nullptr, "q PRESS @ | CSI 113 ;  ; 64 u / q RELEASE | CSI 113 ; 1 : 3 u"},
        {"frenchKitty", "rightAltQ",
         "an AltGr character is reported as the key's unshifted character with the AltGr "
         "character as its text; kitty reports the AltGr character as the key",
         nullptr,
         "a PRESS \u00e6 | CSI 97 :  : 113 ;  ; 230 u | Alternate key: q / a RELEASE | CSI 97 :  "
         ": 113 ; 1 : 3 u | Alternate key: q"},
        {"russianNormal", "altZ",
         "legacy Alt sends ESC and the layout's character, where kitty sends ESC and the base "
         "layout's letter (the kitten shows the UTF-8 after ESC as Latin-1)",
         nullptr, "\\x1b\\xc3\\x91\\xc2\\x8f"},
        {"russianNormal", "rightAltQ",
         "legacy Alt sends ESC and the layout's character, where kitty sends ESC and the base "
         "layout's letter (the kitten shows the UTF-8 after ESC as Latin-1)",
         nullptr, "\\x1b\\xc3\\x90\\xc2\\xb9"},
        {"russianNormal", "rightAltE",
         "legacy Alt sends ESC and the layout's character, where kitty sends ESC and the base "
         "layout's letter (the kitten shows the UTF-8 after ESC as Latin-1)",
         nullptr, "\\x1b\\xc3\\x91\\xc2\\x83"},
        {"germanKitty frenchKitty", "rightAltE",
         "an AltGr character is reported as the key's unshifted character with the AltGr "
         "character as its text; kitty reports the AltGr character as the key",
         nullptr, "e PRESS \u20ac | CSI 101 ;  ; 8364 u / e RELEASE | CSI 101 ; 1 : 3 u"},
    };
    return list;
}

bool differenceCovers(const TranscriptDifference& difference, const std::string& transcript,
                      const std::string& caseName) {
    // Spaces around both sides make whole names match: "unchanged1" is not found in "unchanged11".
    // A list that is just a star covers all transcripts.
    const std::string names = std::string(" ") + difference.transcripts + " ";
    if (names != " * " && names.find(" " + transcript + " ") == std::string::npos) {
        return false;
    }
    const std::string cases = difference.cases;
    if (cases == "*") {
        return true;
    }
    // A star at the end matches by prefix, so "keypad*" covers "keypad5NumLockOff"; elsewhere it
    // has no special meaning. The pattern must not be empty, since back() needs a character.
    if (cases.back() == '*') {
        return caseName.rfind(cases.substr(0, cases.size() - 1), 0) == 0;
    }
    return caseName == cases;
}

} // namespace brisel::testing
