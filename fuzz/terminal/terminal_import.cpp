// A remote terminal's state as it arrives: the first bytes of the input (after a two-byte
// length) are decoded as a nerim.terminal.v2 State and checked by the state validator; the state
// goes through the state renderer as the replica would hand it over (rows shared, in one of
// the colour themes) and is installed twice (cold, then through the row templates and link
// atoms of the first). A state the validator accepts must import unless its cells break the
// import's cell rules; one it refuses is imported all the same, where the import's own checks
// must refuse it or install it soundly. The rest
// of the input is program output on the imported screens, mixed with report requests that must
// be answered and OSC commands, then the state goes in once more over the changed screens.
// After every step the screen invariants hold, and a refused import leaves the terminal as it
// was.
#include <algorithm>
#include <array>
#include <string_view>

#include <nerim/terminal/v2/state.pb.h>

#include <protocol/message_codec.h>
#include <protocol/terminal_state_v2_limits.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <protocol/terminal_state_v2_validator.h>
#include <terminal/emulator/terminal.h>
#include <ui/model/terminal/nerim_terminal_state_renderer.h>

#include "screen_invariants.h"

namespace {

class ReplyingDelegate : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan bytes) override {
        replyBytes += bytes.size();
    }
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes, int, int) override {}
    std::optional<brisel::Bytes> readClipboard(brisel::Terminal&) override {
        return brisel::Bytes{'c', 'l', 'i', 'p'};
    }
    std::size_t replyBytes = 0;
};

/// What a refused import must leave alone.
struct Snapshot {
    std::int64_t cols, rows;
    const brisel::Buffer* normal;
    const brisel::Buffer* alternate;
    int x, y;
    std::size_t templates;
    std::size_t payloads;
    std::string title;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const brisel::Terminal& t) {
    return {t.cols(),
            t.rows(),
            &t.normalBuffer(),
            &t.altBuffer(),
            t.buffer().x(),
            t.buffer().y(),
            brisel::TerminalTestAccess::importedRowTemplates(t).size(),
            brisel::TerminalTestAccess::payloadCodes(t).size(),
            t.terminalTitle()};
}

enum class Expect : bool { mayRefuse = false, accepted = true };

void importChecked(brisel::Terminal& terminal, const brisel::TerminalStateImport& state,
                   Expect expect) {
    const Snapshot before = snapshot(terminal);
    try {
        terminal.applyImportedState(state);
    } catch (const brisel::TerminalStateImportError& error) {
        if (!(snapshot(terminal) == before)) {
            fuzzing::invariantBroken("refused import changed the terminal", 0, 0);
        }
        // The validator leaves cell geometry and grapheme clusters to the import, and the atom
        // table is process-wide and bounded; anything else it passed must import.
        const std::string_view why = error.what();
        if (expect == Expect::accepted && why != "invalid imported cell" &&
            why != "hyperlink table is exhausted") {
            std::fprintf(stderr, "validated state refused by the import: %s\n", error.what());
            std::abort();
        }
    }
    fuzzing::checkScreenInvariants(terminal);
}

// The state as the replica hands it to the presentation: rows shared, metadata without them,
// the live viewport shown.
nerim::NerimTerminalReplicaRenderState renderStateOf(const nerim::terminal::v2::State& state) {
    nerim::NerimTerminalReplicaRenderState render;
    for (const auto& row : state.primary().included_rows()) {
        render.primaryRows.push_back(std::make_shared<const nerim::terminal::v2::Row>(row));
    }
    for (const auto& row : state.alternate().included_rows()) {
        render.alternateRows.push_back(std::make_shared<const nerim::terminal::v2::Row>(row));
    }
    nerim::terminal::v2::State metadata = state;
    metadata.mutable_primary()->clear_included_rows();
    metadata.mutable_alternate()->clear_included_rows();
    render.primaryViewportStart = state.primary().viewport_start();
    render.displayViewportStart = state.primary().viewport_start();
    render.metadata = nerim::SharedTerminalState(std::move(metadata));
    return render;
}

struct Request {
    std::string_view bytes;
    bool answered; // a reply must follow at once
};

// Each starts with CAN, which ends whatever sequence the output before it left open.
constexpr std::array<Request, 40> requests{{
    {"\x18\x1b[6n", true},
    {"\x18\x1b[?6n", true},
    {"\x18\x1b[c", true},
    {"\x18\x1b[>c", true},
    {"\x18\x1b[5n", true},
    {"\x18\x1b[?15n", false},
    {"\x18\x1bP$qm\x1b\\", true},
    {"\x18\x1bP$q q\x1b\\", true},
    {"\x18\x1bP$qr\x1b\\", true},
    {"\x18\x1bP$qs\x1b\\", true},
    {"\x18\x1b[?1049$p", true},
    {"\x18\x1b[4$p", true},
    {"\x18\x1b[18t", false},
    {"\x18\x1b[14t", false},
    {"\x18\x1b[>q", true},
    {"\x18\x1b[?u", false},
    {"\x18\x1b[=5;1u\x1b[>3u\x1b[<u", false},
    {"\x18\x1b]4;1;?\x1b\\", false},
    {"\x18\x1b]10;?\x1b\\", false},
    {"\x18\x1b]11;?\x07", false},
    {"\x18\x1b]12;?\x1b\\", false},
    {"\x18\x1b]52;c;?\x1b\\", false},
    {"\x18\x1b]52;c;aGVsbG8=\x1b\\", false},
    {"\x18\x1b]8;id=z;https://x.example/\x1b\\", false},
    {"\x18\x1b]8;;\x1b\\", false},
    {"\x18\x1b]104;-1;3\x1b\\", false},
    {"\x18\x1b]4;300;#ffffff;7;rgb:ff/00/00\x1b\\", false},
    {"\x18\x1b]133;A\x1b\\", false},
    {"\x18\x1b]133;B\x1b\\", false},
    {"\x18\x1b]133;C\x1b\\\x1b]133;D;0\x1b\\", false},
    {"\x18\x1b]7;file://host/tmp\x1b\\", false},
    {"\x18\x1b]777;notify;a;b\x1b\\", false},
    {"\x18\x1b]9;4;1;50\x1b\\", false},
    {"\x18\x1b]1337;File=inline=1:AAAA\x07", false},
    {"\x18\x1b]2;title\x1b\\", false},
    {"\x18\x1b[?1004h", false},
    {"\x18\x1b[?2026h", false},
    {"\x18\x1b[2 k\x1b[3 S", false},
    {"\x18\x1b[!p", false},
    {"\x18\x1b"
     "c",
     false},
}};

void feedOutput(brisel::Terminal& terminal, const ReplyingDelegate& delegate,
                const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++];
        if (op < 2 * requests.size()) {
            const Request& request = requests[op % requests.size()];
            const std::size_t before = delegate.replyBytes;
            terminal.feed(request.bytes);
            if (request.answered && delegate.replyBytes == before) {
                fuzzing::invariantBroken("report request left unanswered", op, 0);
            }
        } else {
            const std::size_t block = std::min<std::size_t>(size - at, 1 + op % 48);
            terminal.feed(brisel::ByteSpan(data + at, block));
            at += block;
        }
        fuzzing::checkScreenInvariants(terminal);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t length = std::min<std::size_t>(size - 2, (data[0] << 8) | data[1]);
    const std::string_view encoded(reinterpret_cast<const char*>(data + 2), length);
    nerim::terminal::v2::State message;
    if (length > nerim::NerimTerminalStateV2Limits::maximumEncodedStateBytes ||
        !nerim::NerimMessageCodec::decodeInto(message, encoded)) {
        return 0;
    }
    Expect expect = Expect::accepted;
    try {
        nerim::NerimTerminalStateV2Validator::validateState(message);
    } catch (const nerim::NerimTerminalStateV2ValidationError&) {
        expect = Expect::mayRefuse;
    }
    // Huge screens only make each run slow.
    if (std::uint64_t(message.cols()) * message.rows() > 65536) {
        return 0;
    }

    auto delegate = std::make_shared<ReplyingDelegate>();
    brisel::TerminalOptions options;
    options.cols = 20;
    options.rows = 6;
    options.scrollback = 10;
    brisel::Terminal terminal(delegate, options);
    const auto themes = nerim::allTerminalColorThemes();
    const auto theme = nerim::palette(themes[length % themes.size()]);
    const auto render = renderStateOf(message);
    nerim::NerimTerminalStateRenderer::Cache cache;
    const brisel::TerminalStateImport state = cache.render(render, theme);
    importChecked(terminal, state, expect);
    // Rendered again through the cache: the same row storage objects, which the import takes
    // from its templates.
    importChecked(terminal, cache.render(render, theme), expect);
    feedOutput(terminal, *delegate, data + 2 + length, size - 2 - length);
    // The same value again: lines the output changed must come back from their templates.
    importChecked(terminal, state, expect);
    // The same state converted afresh over the changed screens: new rows, same link texts.
    nerim::NerimTerminalStateRenderer::Cache fresh;
    importChecked(terminal, fresh.render(render, theme), expect);
    return 0;
}
