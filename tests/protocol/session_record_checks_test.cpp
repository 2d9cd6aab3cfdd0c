/*
 * Exercises the rules for session data that the client receives or sends: UUID form, terminal,
 * workspace and attachment records, attach grants, recovery credentials, the scoping of commands
 * and the replay of snapshots. Small builders supply records that pass, and the tests spoil a
 * field and compare the resulting error text, so the text shows which check fired and in what
 * order. The attach grant joins the terminal and attachment builders, whose IDs must therefore
 * agree. The ID constants are read by all of these builders and never changed.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <protocol/canonical_uuid.h>
#include <protocol/protocol_capability.h>
#include <protocol/session_commands.h>
#include <protocol/session_record_checks.h>
#include <protocol/terminal_snapshot_replay.h>
#include <protocol/terminal_state_v2_limits.h>
#include <support/case_names.h>

#include "protocol_error_test_support.h"
#include "wire_test_bytes.h"

namespace nerim {
namespace {

namespace checks = NerimSessionRecordChecks;
namespace cap = NerimProtocolCapability;
using test::protocolErrorText;
using test::unexpected;

// Several tests put one of these IDs in another's place. The form then stays valid, so the error
// can come only from ownership or a duplicate, not from the UUID check.
const std::string kWorkspace(test::workspaceID);
const std::string kTerminal(test::terminalID);
const std::string kAttachment = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
const std::string kConnection = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
const std::string kToken = "9a3f1c2e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";

// Holds just what checkTerminal needs. The status text is left empty because the check goes by the
// lifecycle field.
v1::TerminalInfo goodTerminal() {
    v1::TerminalInfo terminal;
    terminal.set_id(kTerminal);
    terminal.set_workspace_id(kWorkspace);
    terminal.set_lifecycle(v1::TERMINAL_LIFECYCLE_RUNNING);
    return terminal;
}

// The ID and name are passed through unchecked, so tests also use this to build records with a bad
// one. Revision 1 is the lowest that passes; 0 is refused.
v1::WorkspaceInfo goodWorkspace(const std::string& id, const std::string& name, bool isDefault) {
    v1::WorkspaceInfo workspace;
    workspace.set_id(id);
    workspace.set_name(name);
    workspace.set_revision(1);
    workspace.set_is_default(isDefault);
    return workspace;
}

// Its workspace and terminal match goodTerminal. If they drifted apart, every grant built from the
// two would fail on ownership.
v1::AttachmentInfo goodAttachment() {
    v1::AttachmentInfo attachment;
    attachment.set_id(kAttachment);
    attachment.set_connection_id(kConnection);
    attachment.set_workspace_id(kWorkspace);
    attachment.set_terminal_id(kTerminal);
    attachment.set_role(v1::ATTACHMENT_ROLE_CONTROLLER);
    attachment.set_state(v1::ATTACHMENT_STATE_LIVE);
    return attachment;
}

// A grant that passes as it stands: it has a lease ID, a resume token, a non-zero generation, and
// a lease time of 1000 ms, the shortest one accepted.
v1::AttachResponse writableGrant() {
    v1::AttachResponse grant;
    *grant.mutable_terminal() = goodTerminal();
    *grant.mutable_attachment() = goodAttachment();
    grant.set_lease_id("lease");
    grant.set_resume_token(kToken);
    grant.set_lease_ttl_ms(1000);
    grant.set_recovery_generation(4);
    return grant;
}

// The grant table runs with all three capabilities, so identity, lease and recovery checks are all
// reached. Tests for older sessions use an empty capability list instead.
NerimNegotiatedProtocol fullSession() {
    return {2,
            {{std::string(cap::sessionObjects), 1},
             {std::string(cap::inputLease), 1},
             {std::string(cap::inputResume), 2}}};
}

TEST(CanonicalUUID, AcceptsOnlyTheLowerCaseHyphenatedForm) {
    EXPECT_TRUE(NerimCanonicalUUID::isCanonical(kTerminal));
    // The bad forms are upper case, braces, no hyphens, an empty string, and a string of the right
    // length whose last character is not a hex digit. The last one would slip past a check of
    // length and hyphens alone.
    for (const std::string& bad :
         {std::string("7C9E6679-7425-40DE-944B-E07FC1F90AE7"), "{" + kTerminal + "}",
          std::string("7c9e6679742540de944be07fc1f90ae7"), std::string(""),
          kTerminal.substr(0, 35) + "g"}) {
        // The caller supplies the label "terminal ID", which opens the error text, so one check
        // can serve several kinds of ID.
        EXPECT_EQ(protocolErrorText([&] { NerimCanonicalUUID::require(bad, "terminal ID"); }),
                  unexpected("terminal ID is not a canonical UUID"))
            << bad;
    }
}

// A named lifecycle wins; otherwise the status text decides, and only the exact word "running"
// means running. Any other text counts as exited.
TEST(TerminalRecord, LifecycleOfUncheckedRecordsFollowsStatus) {
    v1::TerminalInfo record;
    record.set_status("running");
    EXPECT_EQ(checks::effectiveLifecycle(record), v1::TERMINAL_LIFECYCLE_RUNNING);
    // A number without a name in the enum is treated like an unset lifecycle, so the status
    // "running" still decides.
    record.set_lifecycle(static_cast<v1::TerminalLifecycle>(7));
    EXPECT_EQ(checks::effectiveLifecycle(record), v1::TERMINAL_LIFECYCLE_RUNNING);
    for (const char* status : {"exited", "", "Running"}) {
        record.set_status(status);
        EXPECT_EQ(checks::effectiveLifecycle(record), v1::TERMINAL_LIFECYCLE_EXITED) << status;
    }
    // The loop leaves the status at "Running", which by itself would give exited; the result
    // therefore has to come from the lifecycle field.
    record.set_lifecycle(v1::TERMINAL_LIFECYCLE_ARCHIVED);
    EXPECT_EQ(checks::effectiveLifecycle(record), v1::TERMINAL_LIFECYCLE_ARCHIVED);
}

// Stricter than effectiveLifecycle: a lifecycle that is unset or unnamed is an error here, with no
// fallback to the status. The record is rebuilt before each change so that faults do not add up.
TEST(TerminalRecord, CheckedRecordsNeedIdWorkspaceAndLifecycle) {
    EXPECT_NO_THROW(checks::checkTerminal(goodTerminal(), kWorkspace));
    v1::TerminalInfo record = goodTerminal();
    record.set_id("T");
    EXPECT_EQ(protocolErrorText([&] { checks::checkTerminal(record, kWorkspace); }),
              unexpected("terminal ID is not a canonical UUID"));
    record = goodTerminal();
    record.set_workspace_id(kConnection);
    EXPECT_EQ(protocolErrorText([&] { checks::checkTerminal(record, kWorkspace); }),
              unexpected("Terminal belongs to the wrong Workspace"));
    for (int lifecycle : {0, 7}) {
        record = goodTerminal();
        record.set_lifecycle(static_cast<v1::TerminalLifecycle>(lifecycle));
        EXPECT_EQ(protocolErrorText([&] { checks::checkTerminal(record, kWorkspace); }),
                  unexpected("Terminal lifecycle is unspecified"));
    }
}

TEST(WorkspaceRecord, NameAndRevisionRules) {
    // Adds a two-byte character while it fits, giving 64 characters in exactly 128 bytes. This
    // name passes, while 129 one-byte letters fail below.
    const std::string multiByte128 = [] {
        std::string name;
        while (name.size() + 2 <= 128) {
            name += "\xC3\xA9";
        }
        return name;
    }();
    EXPECT_NO_THROW(checks::checkWorkspace(goodWorkspace(kWorkspace, "main", true)));
    EXPECT_NO_THROW(checks::checkWorkspace(goodWorkspace(kWorkspace, multiByte128, true)));
    // Covers outer blanks, blanks only, excess length, an inner tab, an inner zero-width space, an
    // empty name and a trailing ideographic space. The "b" stands in a literal of its own because
    // a hex escape takes in all hex digits that follow it.
    for (const std::string& bad : {std::string(" main"), std::string("main "), std::string(" \t "),
                                   std::string(129, 'a'), std::string("ma\tin"),
                                   std::string("a\xE2\x80\x8B"
                                               "b"),
                                   std::string(""), std::string("main\xE3\x80\x80")}) {
        // On failure the name is printed as hex, since blanks and zero-width characters could not
        // be told apart in plain output.
        EXPECT_EQ(protocolErrorText(
                      [&] { checks::checkWorkspace(goodWorkspace(kWorkspace, bad, true)); }),
                  unexpected("invalid Workspace metadata"))
            << test::hex(bad);
    }
    v1::WorkspaceInfo noRevision = goodWorkspace(kWorkspace, "main", true);
    noRevision.set_revision(0);
    EXPECT_EQ(protocolErrorText([&] { checks::checkWorkspace(noRevision); }),
              unexpected("invalid Workspace metadata"));
    // A malformed ID has its own text, unlike a bad name or revision, which share "invalid
    // Workspace metadata".
    EXPECT_EQ(protocolErrorText([&] { checks::checkWorkspace(goodWorkspace("W", "main", true)); }),
              unexpected("workspace ID is not a canonical UUID"));
}

// One list is changed step by step, and each step builds on the last. When adding a case, undo the
// previous fault first, or the error may come from that one.
TEST(WorkspaceCatalog, NeedsDistinctWorkspacesAndOneDefault) {
    google::protobuf::RepeatedPtrField<v1::WorkspaceInfo> list;
    // Captures the list by reference, so each call judges its current state.
    const auto text = [&list] {
        return protocolErrorText([&] { checks::checkWorkspaceCatalog(list); });
    };
    // An empty catalog is refused, as it cannot contain a default workspace.
    EXPECT_EQ(text(), unexpected("invalid Workspace catalog"));
    *list.Add() = goodWorkspace(kWorkspace, "main", true);
    EXPECT_EQ(text(), "(no error)");
    *list.Add() = goodWorkspace(kTerminal, "side", true);
    EXPECT_EQ(text(), unexpected("invalid Workspace catalog"));
    list.Mutable(1)->set_is_default(false);
    EXPECT_EQ(text(), "(no error)");
    // Repeats a name under different IDs; the name is put back before the ID is repeated, so each
    // duplicate is tested alone.
    list.Mutable(1)->set_name("main");
    EXPECT_EQ(text(), unexpected("invalid Workspace catalog"));
    list.Mutable(1)->set_name("side");
    list.Mutable(1)->set_id(kWorkspace);
    EXPECT_EQ(text(), unexpected("invalid Workspace catalog"));
    list.Mutable(1)->set_id(kTerminal);
    // With IDs and names distinct again, the catalog has no default at all, which is refused just
    // like having two.
    list.Mutable(0)->set_is_default(false);
    EXPECT_EQ(text(), unexpected("invalid Workspace catalog"));
    // The default is still absent from the step before, yet the text is now that of the single
    // record, so a faulty record is reported ahead of the catalog rule.
    list.Mutable(0)->set_revision(0);
    EXPECT_EQ(text(), unexpected("invalid Workspace metadata"));
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

struct AttachmentCase {
    const char* name;
    std::function<void(v1::AttachmentInfo&)> change;
    const char* text;
};

class AttachmentRecord : public ::testing::TestWithParam<AttachmentCase> {};

// A terminal ID is named here, so the attachment must belong to it. The other variant, with no
// terminal named, has a separate test below.
TEST_P(AttachmentRecord, FirstFailedCheckWins) {
    v1::AttachmentInfo attachment = goodAttachment();
    GetParam().change(attachment);
    EXPECT_EQ(protocolErrorText([&] {
                  checks::checkAttachment(attachment, kWorkspace, std::string_view(kTerminal));
              }),
              unexpected(GetParam().text));
}

// Order shows in "TerminalBeforeItsForm": "x" is no UUID, yet the ownership error is given because
// the comparison with the named terminal comes first. State 9 is a number the enum does not name.
INSTANTIATE_TEST_SUITE_P(
    Texts, AttachmentRecord,
    ::testing::Values(
        AttachmentCase{"Id", [](auto& a) { a.set_id("x"); },
                       "attachment ID is not a canonical UUID"},
        AttachmentCase{"Connection", [](auto& a) { a.set_connection_id("x"); },
                       "connection ID is not a canonical UUID"},
        AttachmentCase{"Workspace", [](auto& a) { a.set_workspace_id(kConnection); },
                       "Attachment ownership mismatch"},
        AttachmentCase{"TerminalBeforeItsForm", [](auto& a) { a.set_terminal_id("x"); },
                       "Attachment ownership mismatch"},
        AttachmentCase{"Role", [](auto& a) { a.set_role(v1::ATTACHMENT_ROLE_UNSPECIFIED); },
                       "invalid Attachment role"},
        AttachmentCase{"UnnamedState",
                       [](auto& a) { a.set_state(static_cast<v1::AttachmentState>(9)); },
                       "invalid Attachment state"}),
    [](const auto& info) { return std::string(info.param.name); });

// With std::nullopt there is no terminal to compare against, so the ID's form is what gets
// checked. The parameterised suite is registered as Texts/AttachmentRecord, so the names do not
// clash.
TEST(AttachmentRecord, TerminalFormCheckedWhenNoTerminalIsNamed) {
    v1::AttachmentInfo attachment = goodAttachment();
    attachment.set_terminal_id("X");
    EXPECT_EQ(
        protocolErrorText([&] { checks::checkAttachment(attachment, kWorkspace, std::nullopt); }),
        unexpected("terminal ID is not a canonical UUID"));
}

struct GrantCase {
    const char* name;
    std::function<void(v1::AttachResponse&)> change;
    const char* text; // nullptr: accepted
};

class AttachGrant : public ::testing::TestWithParam<GrantCase> {};

// Starts from a grant that passes and applies one row's change, so the text belongs to the first
// check which that change breaks.
TEST_P(AttachGrant, IsCheckedInOrder) {
    v1::AttachResponse grant = writableGrant();
    GetParam().change(grant);
    const NerimNegotiatedProtocol negotiated = fullSession();
    const checks::AttachContext context{negotiated, kWorkspace, kTerminal, true};
    const std::string expected =
        GetParam().text == nullptr ? "(no error)" : unexpected(GetParam().text);
    EXPECT_EQ(protocolErrorText([&] { checks::checkAttachResponse(grant, context); }), expected);
}

// Makes a writable grant a valid read-only one. Lease ID, token, lease time and generation must
// all go, since a read-only grant that keeps lease data or a generation is refused. It is a row by
// itself and the base for the faulty read-only rows.
void readOnly(v1::AttachResponse& g) {
    g.set_read_only(true);
    g.clear_lease_id();
    g.clear_resume_token();
    g.set_lease_ttl_ms(0);
    g.set_recovery_generation(0);
}

// The lease time may run from 1000 to 300000 ms inclusive: 999 and 300001 are refused, and so is 0
// on a writable grant. The generation must be non-zero when writable and zero when read-only.
INSTANTIATE_TEST_SUITE_P(
    Texts, AttachGrant,
    ::testing::Values(
        GrantCase{"Writable", [](auto&) {}, nullptr},
        GrantCase{"LongestLease", [](auto& g) { g.set_lease_ttl_ms(300000); }, nullptr},
        GrantCase{"ReadOnly", readOnly, nullptr},
        GrantCase{"NoTerminal", [](auto& g) { g.clear_terminal(); },
                  "wrong response type for attach request"},
        GrantCase{"TerminalOfOtherWorkspace",
                  [](auto& g) { g.mutable_terminal()->set_workspace_id(kConnection); },
                  "Terminal belongs to the wrong Workspace"},
        GrantCase{"NoAttachment", [](auto& g) { g.clear_attachment(); },
                  "attach response has no Attachment identity"},
        GrantCase{"AttachmentOfOtherTerminal",
                  [](auto& g) { g.mutable_attachment()->set_terminal_id(kAttachment); },
                  "Attachment ownership mismatch"},
        GrantCase{"ReadOnlyWithLease",
                  [](auto& g) {
                      // Starts from a valid read-only grant, then puts back a single lease field;
                      // even one is enough for refusal.
                      readOnly(g);
                      g.set_lease_id("l");
                  },
                  "read-only attachment received writable lease metadata"},
        GrantCase{"ReadOnlyWithTTL",
                  [](auto& g) {
                      readOnly(g);
                      g.set_lease_ttl_ms(1000);
                  },
                  "read-only attachment received writable lease metadata"},
        GrantCase{"ShortLease", [](auto& g) { g.set_lease_ttl_ms(999); },
                  "invalid input lease grant"},
        GrantCase{"NoLease", [](auto& g) { g.set_lease_ttl_ms(0); }, "invalid input lease grant"},
        GrantCase{"LongLease", [](auto& g) { g.set_lease_ttl_ms(300001); },
                  "invalid input lease grant"},
        GrantCase{"NoResumeToken", [](auto& g) { g.clear_resume_token(); },
                  "invalid input lease grant"},
        GrantCase{"WritableGenerationZero", [](auto& g) { g.set_recovery_generation(0); },
                  "invalid input recovery generation"},
        GrantCase{"ReadOnlyGeneration",
                  [](auto& g) {
                      readOnly(g);
                      g.set_recovery_generation(2);
                  },
                  "invalid input recovery generation"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AttachGrant, WithoutSessionObjectsNeedsOnlyTheTerminal) {
    v1::AttachResponse grant;
    // This ID is neither a UUID nor the requested terminal, and no attachment is set, yet the
    // grant passes: without session objects only the terminal's presence is required.
    grant.mutable_terminal()->set_id("not checked");
    const NerimNegotiatedProtocol legacy{1, {}};
    EXPECT_NO_THROW(checks::checkAttachResponse(grant, {legacy, "", kTerminal, false}));
}

// Both parts must hold: a good token fails with generation 0, and generation 3 does not save a
// malformed token. The text is the same for both.
TEST(RecoveryCredential, NeedsGenerationAndCanonicalToken) {
    EXPECT_NO_THROW(checks::checkRecoveryCredential(kToken, 1));
    EXPECT_EQ(protocolErrorText([] { checks::checkRecoveryCredential(kToken, 0); }),
              unexpected("invalid input recovery credential"));
    EXPECT_EQ(protocolErrorText([] { checks::checkRecoveryCredential("token", 3); }),
              unexpected("invalid input recovery credential"));
}

// The request is edited in place. Without session objects, a close loses its workspace ID and goes
// on, while listing terminals is refused outright; with them, the IDs must be canonical.
TEST(SessionCommands, ScopeFollowsSessionObjects) {
    const NerimNegotiatedProtocol legacy{1, {}};
    v1::Request close;
    close.mutable_close()->set_terminal_id("whatever");
    close.mutable_close()->set_workspace_id("W");
    NerimSessionCommands::scopeToNegotiation(close, legacy);
    EXPECT_EQ(close.close().workspace_id(), "");
    v1::Request list;
    list.mutable_list_terminals()->set_workspace_id(kWorkspace);
    EXPECT_EQ(protocolErrorText([&] { NerimSessionCommands::scopeToNegotiation(list, legacy); }),
              unexpected("session.objects capability was not negotiated"));

    const NerimNegotiatedProtocol session = fullSession();
    EXPECT_NO_THROW(NerimSessionCommands::scopeToNegotiation(list, session));
    v1::Request attach;
    attach.mutable_attach()->set_workspace_id(kWorkspace);
    attach.mutable_attach()->set_terminal_id("T");
    EXPECT_EQ(protocolErrorText([&] { NerimSessionCommands::scopeToNegotiation(attach, session); }),
              unexpected("terminal ID is not a canonical UUID"));
    // Now both IDs are malformed and the workspace is reported, so it is checked before the
    // terminal.
    attach.mutable_attach()->set_workspace_id("W");
    EXPECT_EQ(protocolErrorText([&] { NerimSessionCommands::scopeToNegotiation(attach, session); }),
              unexpected("workspace ID is not a canonical UUID"));
}

TEST(SnapshotReplay, RedrawsTheShowingScreen) {
    v1::TerminalSnapshot snapshot;
    snapshot.set_contents("alt");
    snapshot.set_normal_contents("normal");
    NerimTerminalSnapshotReplay replay = NerimTerminalSnapshotReplay::make(snapshot);
    // No size was set, so both dimensions read as 0 and are raised to 1, which keeps the replay
    // from having an empty screen.
    EXPECT_EQ(replay.columns, 1u);
    EXPECT_EQ(replay.rows, 1u);
    EXPECT_EQ(replay.contents, "alt");
    snapshot.set_alternate_screen(true);
    snapshot.set_cols(80);
    snapshot.set_rows(24);
    replay = NerimTerminalSnapshotReplay::make(snapshot);
    // The normal screen is drawn first, then ESC [?1049h switches to the alternate screen, and
    // "alt" is drawn there. The final h of the sequence runs straight into "alt" in the literal.
    EXPECT_EQ(replay.contents, "normal\x1b[?1049halt");
    EXPECT_EQ(replay.columns, 80u);
    EXPECT_EQ(replay.rows, 24u);
    // ESC c is the terminal's full reset. The literal is split because c is a hex digit and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(NerimTerminalSnapshotReplay::reset, "\x1b"
                                                  "c");
}

TEST(SnapshotReplay, ClampsAServerSizeThatWouldExhaustTheEmulator) {
    v1::TerminalSnapshot snapshot;
    // Fits in an unsigned 32-bit field but exceeds the signed maximum of 2147483647, so a signed
    // conversion before the clamp could turn negative. Columns and rows are each cut to their own
    // limit.
    snapshot.set_cols(4'000'000'000u);
    snapshot.set_rows(4'000'000'000u);
    const NerimTerminalSnapshotReplay replay = NerimTerminalSnapshotReplay::make(snapshot);
    EXPECT_EQ(replay.columns, NerimTerminalStateV2Limits::maximumColumns);
    EXPECT_EQ(replay.rows, NerimTerminalStateV2Limits::maximumRows);
}

} // namespace
} // namespace nerim
