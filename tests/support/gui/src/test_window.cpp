/*
 * Builds the bare window and puts a test's widget into its layout.
 */
#include <QLayout>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <support/test_window.h>

namespace nerim::test {

std::unique_ptr<QWidget> makeTestWindow() {
    auto window = std::make_unique<QWidget>();
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    return window;
}

// The window needs a layout already, as makeTestWindow gives it. The reference is taken first
// because `widget` is null after release().
QWidget& placeInWindow(QWidget& window, std::unique_ptr<QWidget> widget, QSize size) {
    QWidget& placed = *widget;
    window.layout()->addWidget(widget.release()); // owned by the window
    window.resize(size);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    return placed;
}

} // namespace nerim::test
