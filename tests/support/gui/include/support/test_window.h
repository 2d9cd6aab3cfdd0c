#pragma once
// The window a widget test shows its subject in: a top-level widget whose one vertical layout,
// without margins, holds what the test places in it.
// Threads: the GUI thread.
#include <QSize>
#include <QWidget>
#include <memory>
#include <utility>

namespace nerim::test {

std::unique_ptr<QWidget> makeTestWindow();

// Adds `widget` to the window's layout (the window owns it), sizes and shows the window and
// waits until it is exposed; a window that never is fails the test.
QWidget& placeInWindow(QWidget& window, std::unique_ptr<QWidget> widget, QSize size);

template <class W>
W& placeInWindow(QWidget& window, std::unique_ptr<W> widget, QSize size) {
    W& placed = *widget;
    placeInWindow(window, std::unique_ptr<QWidget>(std::move(widget)), size);
    return placed;
}

} // namespace nerim::test
