/*
 * Searches the direct children of the first screen's root window for one whose WM_CLASS holds a
 * given text, waiting for one reply for the tree and one more for each child looked at.
 */
#include <xcb/xcb.h>

#include <support/x_windows.h>
#include <support/xcb_reply.h>

namespace nerim::test {

std::optional<std::uint32_t> findWindowByClass(xcb_connection_t* connection,
                                               const std::string& name) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr));
    if (!tree) {
        return std::nullopt;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        // The length 256 counts 4-byte units, so at most 1024 bytes come back.
        const XcbReply<xcb_get_property_reply_t> property(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_CLASS,
                                                    XCB_ATOM_STRING, 0, 256),
                                   nullptr));
        // A window can vanish after the tree was read; its request then yields no reply and the
        // search moves on.
        if (!property) {
            continue;
        }
        // WM_CLASS is two NUL-terminated strings, instance then class.
        const std::string value(
            static_cast<const char*>(xcb_get_property_value(property.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
        // A substring match over both strings: "term" finds "xterm".
        if (value.find(name) != std::string::npos) {
            return children[i];
        }
    }
    return std::nullopt;
}

} // namespace nerim::test
