/*
 * Builds the application, terminal and layout that the text tests share. The application comes
 * first, and a row is then read through a fresh screen snapshot and handed to the layout.
 */
#include "text_fixture.h"

#include <QString>
#include <cstdlib>

namespace brisel::testing {

void ensureGuiApplication() {
    if (QGuiApplication::instance() != nullptr) {
        return;
    }
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "terminal_text_tests";
    static char* argv[] = {name, nullptr};
    // The platform is chosen while the application is constructed, so this has to come before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
}

QFont dejaVu(int pixels) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pixels);
    return font;
}

TextScreen::TextScreen(int cols, int rows, BidiPresentationState state) {
    ensureGuiApplication();
    TerminalOptions o = TerminalOptions::defaultOptions();
    o.cols = cols;
    o.rows = rows;
    o.initialBidiState = state;
    terminal_ = std::make_unique<Terminal>(delegate_, std::move(o));
    layout_ = std::make_unique<TerminalTextLayout>(fonts_, host_, dejaVu(), QColor(Qt::lightGray),
                                                   QColor(Qt::black));
}

TextScreen& TextScreen::feed(std::string_view bytes) {
    terminal_->feed(bytes);
    return *this;
}

RowSegments TextScreen::row(int row) {
    const ScreenReader reader = screen();
    const VisibleRow visible = reader.screenRow(row);
    // Row, line and width come from the same reader, so they describe one state of the terminal.
    return layout_->buildRowSegments(visible.bufferRow, visible.line, reader.cols(), reader);
}

std::string utf8(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

} // namespace brisel::testing
