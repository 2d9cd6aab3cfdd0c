/*
 * Copies a screen or a state field by field into a new message, leaving out each screen's included
 * rows. Copying the whole message and clearing the rows afterwards would first duplicate every
 * row. The state copy builds both screens through the screen copy, and each ends by carrying over
 * unknown fields. A field newly added to the schema has to be added here by hand, because
 * generated code that knows it no longer keeps it among the unknown ones.
 */
#include "state_without_rows.h"

#include <protocol/message_codec.h>

namespace nerim::streaming_detail {

namespace v2 = terminal::v2;

namespace {

void copyUnknownFields(const google::protobuf::Message& from, google::protobuf::Message& to) {
    if (!from.GetReflection()->GetUnknownFields(from).empty()) {
        (void)NerimMessageCodec::setUnknownFieldBytes(to,
                                                      NerimMessageCodec::unknownFieldBytes(from));
    }
}

} // namespace

v2::Screen screenWithoutRows(const v2::Screen& from) {
    v2::Screen to;
    to.set_viewport_start(from.viewport_start());
    // Optional messages are copied only when present: calling the mutable accessor for an absent
    // cursor would create one, and "no cursor" would become a cursor with default values.
    if (from.has_cursor()) {
        *to.mutable_cursor() = from.cursor();
    }
    if (from.has_saved_cursor()) {
        *to.mutable_saved_cursor() = from.saved_cursor();
    }
    if (from.has_oldest_available()) {
        *to.mutable_oldest_available() = from.oldest_available();
    }
    if (from.has_newest_available()) {
        *to.mutable_newest_available() = from.newest_available();
    }
    if (from.has_included_start()) {
        *to.mutable_included_start() = from.included_start();
    }
    if (from.has_included_end()) {
        *to.mutable_included_end() = from.included_end();
    }
    *to.mutable_tab_stops() = from.tab_stops();
    to.set_scroll_margin_top(from.scroll_margin_top());
    to.set_scroll_margin_bottom(from.scroll_margin_bottom());
    to.set_scroll_margin_left(from.scroll_margin_left());
    to.set_scroll_margin_right(from.scroll_margin_right());
    copyUnknownFields(from, to);
    return to;
}

// Both screens are present in the result even if the source lacks one: the getter then yields the
// default instance, and the mutable accessor creates an empty screen.
v2::State stateWithoutRows(const v2::State& from) {
    v2::State to;
    to.set_schema_version(from.schema_version());
    to.set_epoch(from.epoch());
    to.set_generation(from.generation());
    to.set_rows(from.rows());
    to.set_cols(from.cols());
    *to.mutable_primary() = screenWithoutRows(from.primary());
    *to.mutable_alternate() = screenWithoutRows(from.alternate());
    *to.mutable_styles() = from.styles();
    *to.mutable_hyperlinks() = from.hyperlinks();
    to.set_active_screen(from.active_screen());
    if (from.has_modes()) {
        *to.mutable_modes() = from.modes();
    }
    to.set_title(from.title());
    to.set_working_directory(from.working_directory());
    if (from.has_palette()) {
        *to.mutable_palette() = from.palette();
    }
    copyUnknownFields(from, to);
    return to;
}

} // namespace nerim::streaming_detail
