// CSI t window operations: offered to the delegate as commands; the size queries fall back to
// the terminal's own size and the delegate's cell size when the delegate has no answer.
#include "terminal/terminal_dispatch.h"

namespace brisel {

void TerminalDispatch::setTitleModes(TitleModes modes, bool on) {
    const auto set = [on](bool named, bool& mode) {
        if (named) {
            mode = on;
        }
    };
    set(modes.setHex, terminal_.xtermTitleSetHex_);
    set(modes.queryHex, terminal_.xtermTitleQueryHex_);
    set(modes.setUtf8, terminal_.xtermTitleSetUtf_);
    set(modes.queryUtf8, terminal_.xtermTitleQueryUtf_);
}

void TerminalDispatch::windowOperation(const WindowOperation& operation) {
    const auto d = terminal_.delegate();
    if (d == nullptr) {
        return;
    }
    using Kind = WindowOperation::Kind;
    switch (operation.kind) {
    case Kind::command:
        d->handleWindowOperation(terminal_, operation.command);
        return;
    case Kind::sizeReport:
        if (auto bytes = d->handleWindowOperation(terminal_, operation.command)) {
            terminal_.emitReply({*bytes});
        } else {
            terminal_.emitReply({introducerBytes(ControlIntroducer::csi, terminal_.cc_.send8bit),
                                 sizeReport(operation.command.kind)});
        }
        return;
    case Kind::iconLabelReport:
    case Kind::titleReport:
        terminal_.emitReply({introducerBytes(ControlIntroducer::osc, terminal_.cc_.send8bit),
                             std::string(operation.kind == Kind::iconLabelReport ? "L" : "l"),
                             introducerBytes(ControlIntroducer::st, terminal_.cc_.send8bit)});
        return;
    case Kind::pushTitles:
        pushTitles(operation.titles);
        return;
    case Kind::popTitles:
        popTitles(operation.titles);
        return;
    case Kind::unknown:
        return;
    }
}

std::string TerminalDispatch::sizeReport(WindowManipulationCommand::Case kind) const {
    using C = WindowManipulationCommand::Case;
    const auto d = terminal_.delegate();
    const auto cell =
        (d != nullptr ? d->cellPixelSize(terminal_) : std::nullopt).value_or(std::pair{10, 16});
    const std::string pixels = std::to_string(terminal_.rows_ * cell.second) + ";" +
                               std::to_string(terminal_.cols_ * cell.first) + "t";
    const std::string characters =
        std::to_string(terminal_.rows_) + ";" + std::to_string(terminal_.cols_) + "t";
    switch (kind) {
    case C::reportTextAreaPixelDimension:
    case C::reportTerminalWindowPixelDimension:
        return "4;" + pixels;
    case C::reportSizeOfScreenInPixels:
        return "5;" + pixels;
    case C::reportCellSizeInPixels:
        return "6;" + std::to_string(cell.second) + ";" + std::to_string(cell.first) + "t";
    case C::reportTextAreaCharacters:
        return "8;" + characters;
    default:
        return "9;" + characters;
    }
}

} // namespace brisel
