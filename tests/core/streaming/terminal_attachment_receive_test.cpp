/*
 * Pushes hand-built events from a test server and checks what an attachment's consumer receives:
 * ordered events, then a normal end, an overflow error or a protocol error. Reading goes on until
 * nextEvent returns nothing or throws, so queued events can be told apart from the way the stream
 * ended. Two tables hold the refused messages and the clipboard rules. The clipboard table calls
 * the attachment's static check directly and needs no server.
 */
#include <support/case_names.h>

#include "streaming_fixtures.h"
#include "terminal_attachment_fixture.h"
#include "terminal_datagram_router_test_support.h"

namespace nerim {
namespace {

using testing::AttachmentFixture;
namespace events = NerimTerminalEvents;

class AttachmentReceive : public AttachmentFixture {};

// The exit is delivered as an event of its own, after which nextEvent returns nothing and the loop
// stops without an exception.
TEST_F(AttachmentReceive, EventsArriveInOrderAndExitEndsThemNormally) {
    startServer();
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    const std::string id = attachment->attachmentID();
    v1::TerminalEvent interactive;
    interactive.set_interactive(true);
    v1::TerminalEvent error;
    error.set_error("disk full");
    v1::TerminalEvent empty; // no case: ignored
    v1::TerminalEvent snapshot;
    // Far above the cap: 5,000,000 rows arrive as 1000, while the 7 columns are within range and
    // stay 7.
    snapshot.mutable_snapshot()->set_rows(5'000'000);
    snapshot.mutable_snapshot()->set_cols(7);
    snapshot.mutable_snapshot()->set_contents("abc");
    v1::TerminalEvent exited;
    exited.set_exited(3);
    for (const auto& event : {interactive, error, empty, snapshot, exited}) {
        server->pushEvent(id, event);
    }
    std::vector<NerimTerminalEvent> seen;
    while (auto event = nextEvent(attachment)) {
        // The shell prints at its own pace, so its output may fall anywhere between the pushed
        // events and is left out of the comparison.
        if (!std::holds_alternative<events::Output>(*event)) {
            seen.push_back(*event);
        }
    }
    // A snapshot's size is capped before anyone sizes a screen from it.
    const std::vector<NerimTerminalEvent> expected{
        events::Interactive{true}, events::Error{"disk full"},
        events::Snapshot{NerimTerminalSnapshot{1000, 7, "abc", false, ""}}, events::Exited{3}};
    EXPECT_EQ(seen, expected);
}

// Overflow does not discard what was already queued: the consumer first gets those events and then
// the error.
TEST_F(AttachmentReceive, AConsumerThatFallsBehindEndsTheAttachmentAfterWhatWasQueued) {
    startServer();
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    const std::string id = attachment->attachmentID();
    // Nothing reads the events meanwhile: the 65th queued one is refused.
    constexpr int pushed = 80;
    // Numbered texts make a gap or a change of order visible. Pushing 80 exceeds the 64 places
    // even if the shell prints nothing.
    for (int i = 0; i < pushed; ++i) {
        v1::TerminalEvent error;
        error.set_error("event " + std::to_string(i));
        server->pushEvent(id, error);
    }
    // The refusal closes the stream, which the server sees as the attachment's end.
    EXPECT_TRUE(testing::eventually(
        [&] { return !server->attachment(id).value_or(test::AttachmentRecord{}).live; },
        std::chrono::seconds(20)));

    // Counts events of every kind, since shell output takes places in the queue too; the errors
    // alone may number fewer than 64.
    std::size_t delivered = 0;
    std::vector<std::string> errors;
    std::string end = "<end>";
    // The overflow surfaces as an exception from nextEvent once the queue is drained. If the
    // events ended normally, the text would stay "<end>" and the check below would fail.
    try {
        while (auto event = nextEvent(attachment)) {
            ++delivered;
            if (auto* error = std::get_if<events::Error>(&*event)) {
                errors.push_back(error->text);
            }
        }
    } catch (const std::exception& error) {
        end = error.what();
    }
    EXPECT_EQ(end, "terminal event mailbox capacity exceeded");
    EXPECT_EQ(delivered, NerimTerminalEventMailbox::attachmentMaximumCount);
    // The shell's first output may take some places; the errors queued are the first, in order.
    ASSERT_FALSE(errors.empty());
    // Fewer errors than were pushed shows that some were refused; the loop below then shows that
    // those kept are an unbroken run from 0.
    ASSERT_LT(errors.size(), pushed);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i], "event " + std::to_string(i));
    }
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// The event is built by a function when the test runs, and the error omits the common prefix,
// which the test adds.
struct Violation {
    const char* name;
    std::function<v1::TerminalEvent()> event;
    std::string error;
};

class AttachmentProtocolViolations : public AttachmentFixture,
                                     public ::testing::WithParamInterface<Violation> {};

TEST_P(AttachmentProtocolViolations, EndTheEventsWithTheirText) {
    startServer();
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    server->pushEvent(attachment->attachmentID(), GetParam().event());
    EXPECT_EQ(endOfEvents(attachment), "unexpected Nerim message: " + GetParam().error);
}

// Takes both ids so that a case can make one of them foreign and reach the check for that id.
v1::TerminalEvent output(std::string terminal, std::string attachment) {
    v1::TerminalEvent event;
    event.set_terminal_id(std::move(terminal));
    event.set_attachment_id(std::move(attachment));
    event.set_output("x");
    return event;
}

// Sets the three fields independently, so a case can combine values that contradict each other or
// are invalid.
v1::TerminalEvent clipboard(v1::ClipboardSelection selection, std::string contents, bool clear) {
    v1::TerminalEvent event;
    event.mutable_clipboard_write()->set_selection(selection);
    event.mutable_clipboard_write()->set_contents(std::move(contents));
    event.mutable_clipboard_write()->set_clear(clear);
    return event;
}

// A well-formed page in a complete transfer of one chunk: index 0 of 1, with the size and hash
// taken from the bytes sent. Nothing but the absence of a request is left to refuse, so the error
// cannot come from reassembly.
v1::TerminalEvent resetPage() {
    v1::TerminalEvent event;
    terminal::v2::HistoryPage page;
    page.set_request_id(1);
    page.set_epoch(std::string(16, 'e'));
    page.set_generation(1);
    page.set_cols(80);
    page.set_reset_required(true);
    // Serialized once, so that the size, the hash and the data describe the same bytes.
    const std::string bytes = page.SerializeAsString();
    auto& chunk = *event.mutable_history_page_chunk();
    chunk.set_transfer_id(std::string(16, 't'));
    chunk.set_chunk_index(0);
    chunk.set_chunk_count(1);
    chunk.set_total_size(static_cast<std::uint32_t>(bytes.size()));
    chunk.set_sha256(sha256(bytes));
    chunk.set_data(bytes);
    return event;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentProtocolViolations,
    ::testing::Values(
        Violation{"OtherTerminal", [] { return output("another-terminal", ""); },
                  "expected TerminalEvent"},
        Violation{"OtherAttachment",
                  [] { return output("", "66666666-6666-4666-8666-666666666666"); },
                  "TerminalEvent targets a different Attachment"},
        Violation{"ViewportDatagramOnTheStream",
                  [] {
                      v1::TerminalEvent event;
                      // Calling the mutable accessor is enough to select this case of the event;
                      // the datagram stays empty because its kind alone is refused on this stream.
                      event.mutable_viewport_datagram();
                      return event;
                  },
                  "received internal viewport datagram on the reliable attachment stream"},
        Violation{"UnsolicitedHistoryPage", resetPage,
                  "received an unsolicited terminal history page"},
        Violation{"ClipboardWithoutSelection",
                  [] { return clipboard(v1::CLIPBOARD_SELECTION_UNSPECIFIED, "x", false); },
                  "invalid clipboard selection"},
        Violation{"ClipboardNotUTF8",
                  [] { return clipboard(v1::CLIPBOARD_SELECTION_CLIPBOARD, "\xC0\xAF", false); },
                  "clipboard host effect is not UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last two fields matter only for accepted writes, so refused cases stop at the error text and
// leave them at their defaults.
struct ClipboardCase {
    const char* name;
    v1::ClipboardSelection selection;
    std::string contents;
    bool clear;
    // Both versions have to be sufficient: 2 with 1 is accepted, while 1 with 1 and 2 with 0 are
    // refused as not negotiated.
    std::uint32_t semanticStateVersion;
    std::uint32_t clipboardWriteVersion;
    // The error text, or empty when the write is accepted.
    std::string error;
    NerimClipboardSelection selected = NerimClipboardSelection::clipboard;
    // No value means that the clipboard is cleared, which differs from writing an empty string:
    // "ClearWithoutContents" expects the former, "Primary" the latter.
    std::optional<std::string> delivered;
};

class ClipboardWrites : public ::testing::TestWithParam<ClipboardCase> {};

// One body serves both outcomes. A write accepted by mistake fails the comparison of its expected
// error with an empty text, and one refused by mistake fails the comparison in the handler.
TEST_P(ClipboardWrites, AreCheckedBeforeThePresentationSeesThem) {
    const ClipboardCase& c = GetParam();
    v1::ClipboardWrite write;
    write.set_selection(c.selection);
    write.set_contents(c.contents);
    write.set_clear(c.clear);
    try {
        auto event = NerimTerminalAttachment::handleClipboardWrite(write, c.semanticStateVersion,
                                                                   c.clipboardWriteVersion);
        EXPECT_EQ(c.error, "");
        EXPECT_EQ(event.selection, c.selected);
        EXPECT_EQ(event.contents, c.delivered);
    } catch (const NerimProtocolError& error) {
        EXPECT_EQ(error.what(), "unexpected Nerim message: " + c.error);
    }
}

// The limit is 256 * 1024 = 262,144 bytes and is inclusive; the second string is one byte longer,
// so the pair pins the exact boundary.
const std::string kMaximum(262'144, 'a');
const std::string kOversized(262'145, 'a');
constexpr auto clipboardSelection = v1::CLIPBOARD_SELECTION_CLIPBOARD;

// Some cases also fix the order of the checks: with both invalid text and an unspecified
// selection, the UTF-8 error is the one reported. The truncated case holds two bytes of a sequence
// whose first byte announces three.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardWrites,
    ::testing::Values(
        ClipboardCase{"Accepted", clipboardSelection, "h\xC3\xA9", false, 2, 1, "",
                      NerimClipboardSelection::clipboard, "h\xC3\xA9"},
        ClipboardCase{"Primary", v1::CLIPBOARD_SELECTION_PRIMARY, "", false, 2, 1, "",
                      NerimClipboardSelection::primary, ""},
        ClipboardCase{"ExactlyTheLimit", clipboardSelection, kMaximum, false, 2, 1, "",
                      NerimClipboardSelection::clipboard, kMaximum},
        ClipboardCase{"OverTheLimit", clipboardSelection, kOversized, false, 2, 1,
                      "received oversized clipboard host effect"},
        ClipboardCase{"ClearWithoutContents", clipboardSelection, "", true, 2, 1, "",
                      NerimClipboardSelection::clipboard, std::nullopt},
        ClipboardCase{"ClearWithContents", clipboardSelection, "x", true, 2, 1,
                      "clipboard clear contained data"},
        ClipboardCase{"SurrogateIsNotUTF8", clipboardSelection, "\xED\xA0\x80", false, 2, 1,
                      "clipboard host effect is not UTF-8"},
        ClipboardCase{"TruncatedSequence", clipboardSelection, "\xE2\x82", false, 2, 1,
                      "clipboard host effect is not UTF-8"},
        ClipboardCase{"InvalidUTF8IsRefusedBeforeTheSelection", v1::CLIPBOARD_SELECTION_UNSPECIFIED,
                      "\xFF", false, 2, 1, "clipboard host effect is not UTF-8"},
        ClipboardCase{"UnknownSelection", static_cast<v1::ClipboardSelection>(9), "x", false, 2, 1,
                      "invalid clipboard selection"},
        ClipboardCase{"WithoutSemanticState", clipboardSelection, "x", false, 1, 1,
                      "received clipboard host effect without negotiated capability"},
        ClipboardCase{"WithoutClipboardCapability", clipboardSelection, "x", false, 2, 0,
                      "received clipboard host effect without negotiated capability"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
