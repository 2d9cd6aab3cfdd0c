/*
 * Drives real shells through the server and checks that their terminal state comes out intact by
 * export, by chunked transfer and by diff. The export tests read the state straight from the
 * server. The transfer tests attach to the shell, push a state or a diff to that attachment,
 * assemble the events that arrive and apply the result to a replica, whose screen must match the
 * server's. A diff builds on a state the replica already holds, so a state is pushed and applied
 * first. The fault cases plant one defect in what is sent and compare the exact error text.
 */
#include <optional>
#include <string>
#include <vector>

#include <core/streaming/terminal_replica.h>
#include <core/streaming/terminal_state_chunk_assembler.h>
#include <core/streaming/terminal_state_diff_applier.h>
#include <protocol/terminal_state_v2_validator.h>

#include "test_server_streaming_fixture.h"

namespace nerim {
namespace {

namespace v2 = terminal::v2;
using testing::TestServerStreaming;

using ServerExport = TestServerStreaming;
using ServerTransfers = TestServerStreaming;

// One command for a fresh shell, the text that type() is given to look for, and the screen the
// command leaves active.
struct ScreenCase {
    const char* name;
    const char* input;
    const char* needle;
    v2::ScreenKind active;
};

// What a shell prints, on a real pty, exported from the server's emulator: the validator takes
// the state and a replica built from it shows the emulator's screen.
TEST_F(ServerExport, AShellsScreenSurvivesExportAndTheReplica) {
    // A doubled backslash reaches the shell as one, for its printf to expand; the single \n that
    // ends each input is the newline that submits the command. The "wrapped" case prints 120
    // digits, 119 zeros and a 7, and its needle "0007" occurs in the output but not in the typed
    // command.
    const ScreenCase cases[] = {
        {"plain", "printf 'alpha\\nbeta\\n'\n", "beta", v2::SCREEN_KIND_PRIMARY},
        {"colours", "printf '\\033[1;31mred\\033[0m \\033[38;2;1;2;3mtrue\\033[0m\\n'\n",
         "red true", v2::SCREEN_KIND_PRIMARY},
        {"wide", "printf 'x\\344\\275\\240\\345\\245\\275y\\n'\n", "y", v2::SCREEN_KIND_PRIMARY},
        {"wrapped", "printf '%0120d\\n' 7\n", "0007", v2::SCREEN_KIND_PRIMARY},
        {"hyperlink", "printf '\\033]8;;https://example.com/\\033\\\\link\\033]8;;\\033\\\\\\n'\n",
         "link", v2::SCREEN_KIND_PRIMARY},
        {"alternate", "printf '\\033[?1049h\\033[2;3Hon the alternate screen\\n'\n",
         "on the alternate screen", v2::SCREEN_KIND_ALTERNATE},
        {"scrolled", "seq 1 100\n", "100", v2::SCREEN_KIND_PRIMARY},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = spawnShell();
        type(id, c.input, c.needle);
        // Read once and used for both comparisons below. Output that arrived between this call and
        // the export would make them differ, so the command has to be finished by now.
        const auto screen = server->screenText(id);
        const v2::State state = server->exportState(id, 40);
        EXPECT_NO_THROW(NerimTerminalStateV2Validator::validateState(state));
        EXPECT_EQ(state.active_screen(), c.active);
        EXPECT_EQ(test::viewportText(state), screen);
        // A new replica for each case, so that no rows or styles of the previous shell can hide
        // something the state lacks.
        NerimTerminalReplica replica;
        ASSERT_EQ(replica.applyState(state), NerimTerminalReplicaApplyResult::applied);
        EXPECT_EQ(replicaScreen(replica), screen);
    }
}

// One short line puts a styled cell, a linked cell, a double-width cell and a plain one side by
// side, so each attribute can be checked at a known column.
TEST_F(ServerExport, StylesHyperlinksAndWideCellsAreExported) {
    start();
    const std::string id = spawnShell();
    // SGR 1, 4 and 31 make the A bold, underlined and red; OSC 8 then links only the L, with the
    // explicit id x7. The three octal bytes are one wide character in UTF-8.
    type(id,
         "printf "
         "'\\033[1;4;31mA\\033[0m\\033]8;id=x7;https://example.com/\\033\\\\L\\033]8;;\\033\\\\"
         "\\344\\275\\240!\\n'\n",
         "L\xe4\xbd\xa0!");
    const v2::State state = server->exportState(id);
    const auto& screen = state.primary();
    const v2::Row* row = nullptr;
    for (const auto& candidate : screen.included_rows()) {
        // rfind with position 0 matches only at the start of the row. The echoed command cannot
        // match, because there an escape sequence stands between the A and the L.
        if (test::rowText(candidate).rfind("AL", 0) == 0) {
            row = &candidate;
        }
    }
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->cells_size(), 4); // A, L, the wide character (one cell of width 2), !
    const auto& bold = row->cells(0);
    ASSERT_NE(bold.style_id(), 0u);
    // A cell carries only the id of its style, so the style is found by id and not by its position
    // in the list.
    const auto style = std::find_if(state.styles().begin(), state.styles().end(),
                                    [&](const v2::Style& s) { return s.id() == bold.style_id(); });
    ASSERT_NE(style, state.styles().end());
    EXPECT_EQ(style->intensity(), v2::INTENSITY_BOLD);
    EXPECT_EQ(style->underline(), v2::UNDERLINE_SINGLE);
    // SGR 31 is palette entry 1, as the foreground codes count up from 30.
    EXPECT_EQ(style->foreground().palette_index(), 1u);
    ASSERT_NE(row->cells(1).hyperlink_id(), 0u);
    ASSERT_EQ(state.hyperlinks_size(), 1);
    EXPECT_EQ(state.hyperlinks(0).uri(), "https://example.com/");
    EXPECT_EQ(state.hyperlinks(0).explicit_id(), "x7");
    EXPECT_EQ(row->cells(2).width(), 2u);
    EXPECT_EQ(row->cells(2).column(), 2u);
    // The wide character starts at column 2 and also covers column 3, so the fourth cell starts at
    // column 4: cell index and column part ways after a wide cell.
    EXPECT_EQ(row->cells(3).column(), 4u);
}

// Takes three exports of one shell: two around a second command, which must share an epoch, and
// one after a resize, which must not.
TEST_F(ServerExport, RowVersionsGrowOnlyForChangedRowsAndANewWidthStartsAnEpoch) {
    start();
    const std::string id = spawnShell();
    type(id, "echo first\n", "first");
    const v2::State before = server->exportState(id);
    type(id, "echo second\n", "second");
    const v2::State after = server->exportState(id);
    // Comes first because the generations and row versions below are compared as values of one
    // epoch.
    ASSERT_EQ(after.epoch(), before.epoch());
    EXPECT_GT(after.generation(), before.generation());
    // The row of "echo first" is the same row in both exports; the prompt row it was on changed.
    const auto versionOf = [](const v2::State& state, const std::string& text) {
        // Compares the whole row text, so the prompt row holding "echo first" does not count as
        // "first". Returns 0 when no row matches.
        for (const auto& row : state.primary().included_rows()) {
            if (test::rowText(row) == text) {
                return row.row_version();
            }
        }
        return std::uint64_t{0};
    };
    // Without this check, a row missing from both exports would give 0 on each side and the
    // equality below would pass.
    ASSERT_NE(versionOf(before, "first"), 0u);
    EXPECT_EQ(versionOf(after, "first"), versionOf(before, "first"));
    EXPECT_NE(versionOf(after, "second"), 0u);

    auto raw = attachRaw(id);
    v1::TerminalCommand resize;
    // The command carries the lease id from the attach reply, so the attachment has to exist
    // before the resize can be built.
    resize.set_lease_id(raw.reply.lease_id());
    resize.mutable_resize()->set_rows(30);
    resize.mutable_resize()->set_cols(100);
    sendCommand(raw, resize);
    // The resize reaches the server's screen in one step, rows and columns together.
    ASSERT_TRUE(server->waitForScreen(
        id, [](const std::vector<std::string>& lines) { return lines.size() == 30; }));
    // Exported only after the wait has seen 30 lines; an earlier export could still show the old
    // size.
    const v2::State resized = server->exportState(id);
    const auto listed = run([this]() { return client->list(); });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rows, 30u);
    EXPECT_EQ(listed[0].columns, 100u);
    EXPECT_NE(resized.epoch(), before.epoch());
    EXPECT_EQ(resized.rows(), 30u);
    EXPECT_EQ(resized.cols(), 100u);
    EXPECT_NO_THROW(NerimTerminalStateV2Validator::validateState(resized));
}

// One way to encode and cut up a transfer.
struct TransferCase {
    const char* name;
    v1::PayloadEncoding encoding;
    std::size_t chunkSize;
    bool several; // the transfer takes more than one chunk
};

// Pushes the same shell's state four times over one attachment. The encoding and chunk size
// differ, while the assembled state must equal the one sent each time.
TEST_F(ServerTransfers, StatesArriveWholeInEveryEncodingAndChunking) {
    const TransferCase cases[] = {
        {"zstd, one chunk", v1::PAYLOAD_ENCODING_ZSTD, 65'536, false},
        {"raw, one chunk", v1::PAYLOAD_ENCODING_NONE, 65'536, false},
        {"zstd, small chunks", v1::PAYLOAD_ENCODING_ZSTD, 200, true},
        {"raw, small chunks", v1::PAYLOAD_ENCODING_NONE, 1'500, true},
    };
    start();
    const std::string id = spawnShell();
    type(id, "seq 1 120\n", "120");
    auto raw = attachRaw(id);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StatePush push;
        // The shell printed 120 lines, so there is more output than the 60 history rows asked for
        // here.
        push.includedHistoryRows = 60;
        push.transfer.encoding = c.encoding;
        push.transfer.chunkSize = c.chunkSize;
        // pushState returns the state it sent, which serves as the reference for the received one.
        const v2::State sent = server->pushState(raw.attachmentID(), push);
        NerimTerminalStateChunkAssembler assembler;
        std::uint32_t chunks = 0;
        // Takes this push's events out of the attachment before the next case pushes again, and
        // counts the chunks on the way.
        const auto received = assembleState(eventsUpToMarker(raw), assembler, &chunks);
        ASSERT_TRUE(received);
        EXPECT_TRUE(sameMessage(received->fields(), sent));
        EXPECT_EQ(chunks > 1, c.several) << chunks << " chunks";
        // Caps the number of chunks as well: with a chunkSize of 1,500, a payload may be 24,000
        // long at most (16 × 1,500).
        EXPECT_LE(chunks, 16u);
        NerimTerminalReplica replica;
        ASSERT_EQ(replica.applyState(*received), NerimTerminalReplicaApplyResult::applied);
        EXPECT_EQ(replicaScreen(replica), server->screenText(id));
    }
}

// Each case damages either the transfer or the content, never both, so the expected message can be
// tied to one cause.
TEST_F(ServerTransfers, TransferAndContentFaultsAreRefusedByTheAssembler) {
    struct FaultCase {
        const char* name;
        test::TransferFault transfer;
        test::ContentFault content;
        v1::PayloadEncoding encoding;
        const char* error; // nullptr: the transfer stays incomplete
    };
    // The digest of the compressed bytes needs zstd: without compression both byte sequences would
    // be the same and the digest would match. The oversized state travels in a sound transfer, so
    // it is the content that gets refused.
    const FaultCase cases[] = {
        {"bad digest", test::TransferFault::badDigest, test::ContentFault::none,
         v1::PAYLOAD_ENCODING_NONE, "semantic state digest did not match"},
        {"digest of the compressed bytes", test::TransferFault::digestOfCompressed,
         test::ContentFault::none, v1::PAYLOAD_ENCODING_ZSTD,
         "semantic state digest did not match"},
        {"second chunk first", test::TransferFault::wrongChunkOrder, test::ContentFault::none,
         v1::PAYLOAD_ENCODING_ZSTD, "semantic state transfer did not start at zero"},
        {"oversized dimensions", test::TransferFault::none, test::ContentFault::oversizedDimensions,
         v1::PAYLOAD_ENCODING_ZSTD, "terminal state size is out of range"},
        {"last chunk missing", test::TransferFault::incomplete, test::ContentFault::none,
         v1::PAYLOAD_ENCODING_ZSTD, nullptr},
    };
    start();
    const std::string id = spawnShell();
    auto raw = attachRaw(id);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StatePush push;
        push.fault = c.content;
        push.transfer.fault = c.transfer;
        push.transfer.encoding = c.encoding;
        server->pushState(raw.attachmentID(), push);
        NerimTerminalStateChunkAssembler assembler;
        // Stands for "nothing was thrown", which the incomplete transfer expects and the other
        // cases must not see.
        std::string error = "<none>";
        std::optional<SharedTerminalState> state;
        try {
            // If this throws, the assignment does not happen and state stays empty, so the check
            // below holds for refused and incomplete transfers alike.
            state = assembleState(eventsUpToMarker(raw), assembler);
        } catch (const std::exception& thrown) {
            error = thrown.what();
        }
        EXPECT_FALSE(state);
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_EQ(error, "<none>");
            // A missing last chunk is no error in itself; the assembler keeps waiting with the
            // partial transfer in hand.
            EXPECT_FALSE(assembler.isIdle());
        }
    }
}

// Applies two diffs in a row to one replica, then gives a third directly to the applier.
TEST_F(ServerTransfers, DiffsBetweenExportsRebuildTheSecondScreen) {
    start();
    const std::string id = spawnShell();
    type(id, "seq 1 40\n", "40");
    auto raw = attachRaw(id);
    // Used for the state and for the diffs, so all of them ask for the same 20 history rows.
    test::StatePush push;
    push.includedHistoryRows = 20;
    const v2::State first = server->pushState(raw.attachmentID(), push);
    NerimTerminalStateChunkAssembler assembler;
    const auto state = assembleState(eventsUpToMarker(raw), assembler);
    ASSERT_TRUE(state);
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(*state), NerimTerminalReplicaApplyResult::applied);

    // The rounds build on each other: the diff for "two" applies to the replica as the diff for
    // "one" left it.
    for (const char* word : {"one", "two"}) {
        SCOPED_TRACE(word);
        type(id, std::string("echo ") + word + "\n", word);
        const auto sent = server->pushDiff(raw.attachmentID(), push);
        const auto diff = assembleDiff(eventsUpToMarker(raw));
        ASSERT_TRUE(diff);
        EXPECT_TRUE(sameMessage(*diff, sent));
        // Counts the rows that refer to a row of the base. One echo changes few rows, so a low
        // count would mean that unchanged rows are being sent again.
        const auto byAnchor =
            std::count_if(diff->primary_rows().begin(), diff->primary_rows().end(),
                          [](const v1::TerminalStateRow& row) { return row.has_base_anchor(); });
        EXPECT_GT(byAnchor, 10) << "unchanged rows travel as anchors";
        ASSERT_EQ(replica.applyDiff(*diff), NerimTerminalReplicaApplyResult::applied);
        EXPECT_EQ(replicaScreen(replica), server->screenText(id));
    }
    // The applier's result is exactly the export the server diffed against.
    type(id, "echo three\n", "three");
    // The state after "two". The replica never receives the third diff; apply() gets it together
    // with this base.
    const auto base = *replica.state();
    const auto diff = server->pushDiff(raw.attachmentID(), push);
    // The result is dropped, since the diff is used as pushDiff returned it.
    eventsUpToMarker(raw);
    const v2::State rebuilt = NerimTerminalStateDiffApplier::apply(diff, *base);
    EXPECT_EQ(test::viewportText(rebuilt), server->screenText(id));
    EXPECT_NE(rebuilt.generation(), first.generation());
}

// The faulty diffs arrive and assemble normally; it is applyDiff that has to throw.
TEST_F(ServerTransfers, DiffFaultsAreRefusedByTheReplica) {
    struct DiffFault {
        test::ContentFault fault;
        const char* error;
    };
    const DiffFault cases[] = {
        {test::ContentFault::wrongEpoch, "terminal state diff base epoch changed"},
        {test::ContentFault::missingBaseGeneration,
         "terminal state diff base generation does not match"},
        {test::ContentFault::oversizedDimensions, "terminal state size is out of range"},
    };
    start();
    const std::string id = spawnShell();
    auto raw = attachRaw(id);
    server->pushState(raw.attachmentID());
    NerimTerminalStateChunkAssembler assembler;
    // Received once and applied in every case, which gives each new replica the same starting
    // point.
    const auto state = assembleState(eventsUpToMarker(raw), assembler);
    ASSERT_TRUE(state);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        NerimTerminalReplica replica;
        ASSERT_EQ(replica.applyState(*state), NerimTerminalReplicaApplyResult::applied);
        // Changes the screen after the pushed state, so the diff has something to carry.
        type(id, "echo x\n", "x");
        test::StatePush push;
        push.fault = c.fault;
        server->pushDiff(raw.attachmentID(), push);
        const auto diff = assembleDiff(eventsUpToMarker(raw));
        ASSERT_TRUE(diff);
        std::string error = "<none>";
        try {
            replica.applyDiff(*diff);
        } catch (const std::exception& thrown) {
            error = thrown.what();
        }
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace nerim
