/*
 * Hands tests a Terminal's internal members and forwards calls to a few of its internal handlers.
 * It keeps no state and adds no checks, so every call acts directly on the terminal passed in.
 * Accessors taking a const Terminal are for looking; those taking a mutable one return references
 * through which a test can change the terminal. Such references are valid only while the terminal
 * lives.
 */
#pragma once

// Reaches the terminal's inside for tests: the screens to set up by hand, modes and
// bookkeeping the view never reads, and the few handlers a test drives without a sequence.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <terminal/emulator/terminal.h>

namespace brisel {

struct TerminalTestAccess {
    // Dereferences the pointer at the time of the call, so a reference kept by a test does not
    // follow a later change of buffer_.
    static Buffer& buffer(Terminal& t) { return *t.buffer_; }
    static Buffer& normalBuffer(Terminal& t) { return *t.normalBuffer_; }
    static Buffer& altBuffer(Terminal& t) { return *t.altBuffer_; }

    static const Attribute& curAttr(const Terminal& t) { return t.curAttr_; }
    // Returned as a pointer because null is a real state: a full reset leaves it null.
    static const CharSetMap* charset(const Terminal& t) { return t.charset_; }
    static TerminalConformance conformance(const Terminal& t) { return t.conformance_; }
    static bool xtermTitleSetUtf(const Terminal& t) { return t.xtermTitleSetUtf_; }
    static bool xtermTitleSetHex(const Terminal& t) { return t.xtermTitleSetHex_; }
    static bool xtermTitleQueryUtf(const Terminal& t) { return t.xtermTitleQueryUtf_; }
    static bool xtermTitleQueryHex(const Terminal& t) { return t.xtermTitleQueryHex_; }
    static const std::vector<std::string>& terminalTitleStack(const Terminal& t) {
        return t.terminalTitleStack_;
    }
    static const std::vector<std::string>& terminalIconStack(const Terminal& t) {
        return t.terminalIconStack_;
    }
    static const std::map<std::int64_t, bool>& savedBidiPrivateModes(const Terminal& t) {
        return t.savedBidiPrivateModes_;
    }
    static const std::string& semanticScanParams(const Terminal& t) {
        return t.semanticScanParams_;
    }
    static const std::set<std::uint16_t>& payloadCodes(const Terminal& t) {
        return t.payloadCodes_;
    }
    static const ImportedRowTemplates& importedRowTemplates(const Terminal& t) {
        return t.importedRowTemplates_;
    }
    static const ImportedPayloads& importedStatePayloads(const Terminal& t) {
        return t.importedStatePayloads_;
    }
    static GraphemeTable& graphemes(Terminal& t) { return t.graphemes_; }
    static LinkDetector& linkDetector(Terminal& t) { return t.linkDetector_; }
    static CC& cc(Terminal& t) { return t.cc_; }

    // Rows come before columns here, the reverse of textBetween, and all four share one type, so
    // swapped arguments would compile.
    static void invalidateSelections(Terminal& t, std::int64_t firstRow, std::int64_t lastRow,
                                     std::int64_t firstCol, std::int64_t lastCol) {
        t.invalidateSelections(firstRow, lastRow, firstCol, lastCol);
    }
    static void storeTitle(Terminal& t, const std::string& text) { t.storeTitle(text); }
    static void storeIconTitle(Terminal& t, const std::string& text) { t.storeIconTitle(text); }
    static void activateAltBuffer(Terminal& t) { t.activateAltBuffer(); }
    // Does nothing visible when the mode is not active: the delegate is not notified a second
    // time.
    static void endSynchronizedOutput(Terminal& t) { t.endSynchronizedOutput(); }
};

} // namespace brisel
