/*
 * Checks that the validators for history pages and history requests refuse bad messages with the
 * expected text, and in a fixed order when several faults are present. Each table row names a
 * case, changes a fresh valid message and gives the error it must cause, or an empty string if it
 * must pass. The parameterized tests run the rows one by one. A last test compares the messages
 * used in the tables with a written list, so coverage cannot shrink unnoticed.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <protocol/terminal_state_v2_validation_error.h>
#include <protocol/terminal_state_v2_validator.h>

#include "terminal_state_v2_test_support.h"

namespace nerim {
namespace {

using test::addCell;
using test::makeHistoryPage;
using test::makeHistoryRequest;
using test::reachedMessages;
using test::rejection;
using test::setAnchor;
namespace v2 = nerim::terminal::v2;
namespace validator = NerimTerminalStateV2Validator;

using PageCase = test::ValidationCase<v2::HistoryPage>;

// Texts that several cases share are constants; the rest are written out in the table and again in
// the closing coverage test, so a rewording must be made in both places.
const char* const requestIDMessage = "history page request ID must be nonzero";
const char* const generationMessage = "history page generation must be nonzero";
const char* const resetMessage = "history page with reset required must not carry rows";
const char* const pageRowsMessage = "history page has too many rows";

void addRows(v2::HistoryPage& page, int count) {
    const std::uint64_t first =
        page.included_rows(page.included_rows_size() - 1).start().logical_line_id() + 1;
    for (int i = 0; i < count; ++i) {
        setAnchor(page.add_included_rows()->mutable_start(), first + i);
    }
}

// A fresh page has two rows, so adding 510 reaches the limit of 512 and adding 511 passes it. Some
// cases also fix the order of checks: styleIDZero leaves a cell pointing at style 2, which no
// longer exists, yet the fault in the style table must be reported first.
const std::vector<PageCase> pageCases = {
    {"valid", [](v2::HistoryPage&) {}, ""},
    {"requestIDZero", [](v2::HistoryPage& p) { p.set_request_id(0); }, requestIDMessage},
    {"generationZero", [](v2::HistoryPage& p) { p.set_generation(0); }, generationMessage},
    {"resetWithRows", [](v2::HistoryPage& p) { p.set_reset_required(true); }, resetMessage},
    {"resetWithoutRows",
     [](v2::HistoryPage& p) {
         // The flag is valid only on a page without rows, so both changes are needed for this case
         // to pass.
         p.set_reset_required(true);
         p.clear_included_rows();
     },
     ""},
    {"emptyPage", [](v2::HistoryPage& p) { p.clear_included_rows(); }, ""},
    {"rowLimit", [](v2::HistoryPage& p) { addRows(p, 510); }, ""},
    {"pastRowLimit", [](v2::HistoryPage& p) { addRows(p, 511); }, pageRowsMessage},
    {"anchorMissing", [](v2::HistoryPage& p) { p.mutable_included_rows(1)->clear_start(); },
     "row anchor is missing"},
    {"anchorRepeated",
     [](v2::HistoryPage& p) { setAnchor(p.mutable_included_rows(1)->mutable_start(), 3); },
     "row anchors are not strictly ascending"},
    {"styleIDZero", [](v2::HistoryPage& p) { p.mutable_styles(0)->set_id(0); },
     "style IDs must be unique and nonzero"},
    {"hyperlinkIDRepeated", [](v2::HistoryPage& p) { p.add_hyperlinks()->set_id(3); },
     "hyperlink IDs must be unique and nonzero"},
    {"paletteIndexPastPalette",
     [](v2::HistoryPage& p) { p.mutable_styles(0)->mutable_background()->set_palette_index(256); },
     "style palette index is out of range"},
    {"rgbWide", [](v2::HistoryPage& p) { p.mutable_styles(0)->mutable_foreground()->set_rgb(~0u); },
     "style RGB is out of range"},
    {"widthThree",
     [](v2::HistoryPage& p) { p.mutable_included_rows(0)->mutable_cells(0)->set_width(3); },
     "terminal grapheme width is invalid"},
    {"moreCellsThanColumns",
     [](v2::HistoryPage& p) {
         // Five cells on a page of four columns. The last one also lies in column 4, past the
         // edge, but the cell count is the fault that must be named.
         for (std::uint32_t c = 0; c < 5; ++c) {
             addCell(p.mutable_included_rows(1), c, "x");
         }
     },
     "row has more cells than columns"},
    {"cellStyleUndefined",
     [](v2::HistoryPage& p) { p.mutable_included_rows(0)->mutable_cells(0)->set_style_id(4); },
     "cell references unknown style"},
    {"cellHyperlinkUndefined",
     [](v2::HistoryPage& p) { p.mutable_included_rows(0)->mutable_cells(0)->set_hyperlink_id(2); },
     "cell references unknown hyperlink"},
    {"requestIDBeforeGeneration",
     [](v2::HistoryPage& p) {
         // Both fields are wrong; the request ID must win whatever order they were changed in.
         p.set_generation(0);
         p.set_request_id(0);
     },
     requestIDMessage},
    {"resetBeforeRowLimit",
     [](v2::HistoryPage& p) {
         // With 602 rows the page is also over the limit, so this shows that the reset check comes
         // before the row count.
         addRows(p, 600);
         p.set_reset_required(true);
     },
     resetMessage},
};

class HistoryPageValidation : public ::testing::TestWithParam<PageCase> {};

TEST_P(HistoryPageValidation, FirstFailedCheckNamesTheFault) {
    v2::HistoryPage page = makeHistoryPage();
    // Proves that the unchanged page passes, so a rejection after the mutation is caused by the
    // mutation.
    ASSERT_EQ(rejection(validator::validateHistoryPage, page), "");
    GetParam().mutate(page);
    // Compares the whole text, and an empty expected message means that the page must pass. Only
    // the first fault is visible, because validation stops at the throw.
    EXPECT_EQ(rejection(validator::validateHistoryPage, page), GetParam().message);
}

// Test names come from the name field of each case, so these must stay unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(TerminalStateV2, HistoryPageValidation, ::testing::ValuesIn(pageCases),
                         test::caseName<::testing::TestParamInfo<PageCase>>);

using RequestCase = test::ValidationCase<v2::HistoryPageRequest>;

const char* const requestEpochMessage = "history request epoch must be 16 bytes";
const char* const requestAnchorMissing = "history request anchor is missing";
const char* const requestAnchorZero = "history request anchor has logical line ID zero";
const char* const requestRowsMessage = "history request row count is out of range";

// Epochs are tried at 0 and 17 bytes around the required 16, and row counts at 0, 1, 512 and 513
// around both ends of the range. In anchorPresentButEmpty, calling mutable_before keeps the anchor
// present while Clear zeroes it, so it gets past the missing check and fails on line ID zero.
const std::vector<RequestCase> requestCases = {
    {"valid", [](v2::HistoryPageRequest&) {}, ""},
    {"epochEmpty", [](v2::HistoryPageRequest& r) { r.clear_epoch(); }, requestEpochMessage},
    {"epochLong", [](v2::HistoryPageRequest& r) { r.mutable_epoch()->append("x"); },
     requestEpochMessage},
    {"anchorAbsent", [](v2::HistoryPageRequest& r) { r.clear_before(); }, requestAnchorMissing},
    {"anchorLineZero", [](v2::HistoryPageRequest& r) { setAnchor(r.mutable_before(), 0, 7); },
     requestAnchorZero},
    {"anchorPresentButEmpty", [](v2::HistoryPageRequest& r) { r.mutable_before()->Clear(); },
     requestAnchorZero},
    {"rowsZero", [](v2::HistoryPageRequest& r) { r.set_maximum_rows(0); }, requestRowsMessage},
    {"rowsOne", [](v2::HistoryPageRequest& r) { r.set_maximum_rows(1); }, ""},
    {"rowsLargest", [](v2::HistoryPageRequest& r) { r.set_maximum_rows(512); }, ""},
    {"rowsPastLargest", [](v2::HistoryPageRequest& r) { r.set_maximum_rows(513); },
     requestRowsMessage},
    {"epochBeforeAnchor",
     [](v2::HistoryPageRequest& r) {
         // Epoch and anchor are both absent; the epoch must be reported.
         r.clear_before();
         r.clear_epoch();
     },
     requestEpochMessage},
    {"anchorBeforeRows",
     [](v2::HistoryPageRequest& r) {
         // Together with the case above this fixes the full order: epoch, anchor, row count.
         r.set_maximum_rows(0);
         r.clear_before();
     },
     requestAnchorMissing},
};

class HistoryRequestValidation : public ::testing::TestWithParam<RequestCase> {};

TEST_P(HistoryRequestValidation, FirstFailedCheckNamesTheFault) {
    // There is no separate baseline check here; the valid case, which changes nothing, covers the
    // untouched request.
    v2::HistoryPageRequest request = makeHistoryRequest();
    GetParam().mutate(request);
    EXPECT_EQ(rejection(validator::validateHistoryRequest, request), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(TerminalStateV2, HistoryRequestValidation,
                         ::testing::ValuesIn(requestCases),
                         test::caseName<::testing::TestParamInfo<RequestCase>>);

// Looks at the tables alone and runs no validator; the parameterized tests tie each message to
// real behavior. A new message needs a case in the table and an entry here.
TEST(TerminalStateV2HistoryValidation, TablesReachEveryMessage) {
    const std::set<std::string> pageMessages = {requestIDMessage,
                                                generationMessage,
                                                resetMessage,
                                                pageRowsMessage,
                                                "row anchor is missing",
                                                "row anchors are not strictly ascending",
                                                "style IDs must be unique and nonzero",
                                                "hyperlink IDs must be unique and nonzero",
                                                "style palette index is out of range",
                                                "style RGB is out of range",
                                                "terminal grapheme width is invalid",
                                                "row has more cells than columns",
                                                "cell references unknown style",
                                                "cell references unknown hyperlink"};
    // Set equality works both ways: it fails when the last case for a listed message is removed,
    // and when a case expects a message that is not listed. Passing cases have an empty message
    // and are left out.
    EXPECT_EQ(reachedMessages(pageCases), pageMessages);
    const std::set<std::string> requestMessages = {requestEpochMessage, requestAnchorMissing,
                                                   requestAnchorZero, requestRowsMessage};
    EXPECT_EQ(reachedMessages(requestCases), requestMessages);
}

} // namespace
} // namespace nerim
