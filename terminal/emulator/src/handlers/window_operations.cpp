// CSI t window operations: offered to the delegate as commands; the size queries fall back to
// the terminal's own size and the delegate's cell size when the delegate has no answer.
#include "terminal/debug_lines.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {

// Title modes are handled first, since they need no delegate; everything after that returns
// silently when there is none. The operations are then matched on their exact number of
// parameters, so CSI 14;0 t matches no form and is logged as unhandled.
void TerminalDispatch::windowOperation(const Params& p, ByteSpan collect) {
    if (collect.size() == 1 && collect[0] == '>') {
        // XTSMTITLE only sets the title modes; CSI > T clears them.
        for (const auto v : p) {
            switch (v) {
            case 0:
                terminal_.xtermTitleSetHex_ = true;
                break;
            case 1:
                terminal_.xtermTitleQueryHex_ = true;
                break;
            case 2:
                terminal_.xtermTitleSetUtf_ = true;
                break;
            case 3:
                terminal_.xtermTitleQueryUtf_ = true;
                break;
            default:
                break;
            }
        }
        return;
    }
    if (!collect.empty()) {
        terminal_.logInfo("Unhandled csiT " + bracketedList(collect));
        return;
    }
    const auto d = terminal_.delegate();
    if (d == nullptr) {
        return;
    }
    using C = WindowManipulationCommand::Case;
    // The delegate's return value is dropped here: a plain command sends no reply, unlike the
    // queries that go through sizeQuery.
    auto command = [&](C kind, std::int64_t first = 0, std::int64_t second = 0) {
        d->handleWindowOperation(terminal_, {kind, first, second});
    };
    // The size is compared first, so std::equal never reads past the end of p and an empty
    // parameter list matches no form.
    auto is = [&](std::initializer_list<std::int64_t> form) {
        return p.size() == form.size() && std::equal(form.begin(), form.end(), p.begin());
    };
    const Bytes csi = introducerBytes(ControlIntroducer::csi, terminal_.cc_.send8bit);
    // The delegate's bytes are sent exactly as returned, without csi in front, so they must form
    // the whole reply. Only the fallback gets the introducer added.
    auto sizeQuery = [&](C kind, const std::string& fallback) {
        if (auto bytes = d->handleWindowOperation(terminal_, {kind, 0, 0})) {
            terminal_.emitReply({*bytes});
        } else {
            terminal_.emitReply({csi, fallback});
        }
    };
    // The pair is width, then height. With the default of 10 by 16, a terminal of 24 rows and 80
    // columns gives "384;800t", height first as in the protocol.
    const auto cell = d->cellPixelSize(terminal_).value_or(std::pair{10, 16});
    const std::string pixels = std::to_string(terminal_.rows_ * cell.second) + ";" +
                               std::to_string(terminal_.cols_ * cell.first) + "t";
    const std::string characters =
        std::to_string(terminal_.rows_) + ";" + std::to_string(terminal_.cols_) + "t";
    if (is({1})) {
        command(C::deiconifyWindow);
    } else if (is({2})) {
        command(C::iconifyWindow);
    } else if (p.size() == 3 && p[0] == 3) {
        command(C::moveWindowTo, p[1], p[2]);
    } else if (p.size() == 3 && p[0] == 4) {
        // The sequence carries height before width but the command takes width first, hence the
        // swap: CSI 4;600;800 t passes 800, then 600.
        command(C::resizeWindowTo, p[2], p[1]);
    } else if (is({5})) {
        command(C::bringToFront);
    } else if (is({6})) {
        command(C::sendToBack);
    } else if (is({7})) {
        command(C::refreshWindow);
    } else if (p.size() == 3 && p[0] == 8) {
        // Swapped in the same way: CSI 8;24;80 t passes 80 columns, then 24 rows.
        command(C::resizeTerminal, p[2], p[1]);
    } else if (p.size() == 2 && p[0] == 9 && p[1] <= 3) {
        // Indexed by the second parameter, so the order of the entries is the protocol's, and the
        // bound of 3 in the condition must change together with the table.
        static constexpr C maximize[] = {C::restoreMaximizedWindow, C::maximizeWindow,
                                         C::maximizeWindowVertically,
                                         C::maximizeWindowHorizontally};
        command(maximize[p[1]]);
    } else if (p.size() == 2 && p[0] == 10 && p[1] <= 2) {
        static constexpr C fullScreen[] = {C::undoFullScreen, C::switchToFullScreen,
                                           C::toggleFullScreen};
        command(fullScreen[p[1]]);
    } else if (is({14})) {
        sizeQuery(C::reportTextAreaPixelDimension, "4;" + pixels);
    } else if (is({14, 2})) {
        // Without an answer from the delegate, the window and screen queries report the size of
        // the text area.
        sizeQuery(C::reportTerminalWindowPixelDimension, "4;" + pixels);
    } else if (is({15})) {
        sizeQuery(C::reportSizeOfScreenInPixels, "5;" + pixels);
    } else if (is({16})) {
        // Height goes before width here too: the default cell is reported as "6;16;10t".
        sizeQuery(C::reportCellSizeInPixels,
                  "6;" + std::to_string(cell.second) + ";" + std::to_string(cell.first) + "t");
    } else if (is({18})) {
        sizeQuery(C::reportTextAreaCharacters, "8;" + characters);
    } else if (is({19})) {
        sizeQuery(C::reportScreenSizeCharacters, "9;" + characters);
    } else if (is({20}) || is({21})) {
        // The reply has an empty label: L or l is followed directly by the string terminator, and
        // no title text is sent.
        terminal_.emitReply({introducerBytes(ControlIntroducer::osc, terminal_.cc_.send8bit),
                             std::string(p[0] == 20 ? "L" : "l"),
                             introducerBytes(ControlIntroducer::st, terminal_.cc_.send8bit)});
    } else {
        terminal_.logInfo("Unhandled Window command: " + bracketedList(p));
    }
}

} // namespace brisel
