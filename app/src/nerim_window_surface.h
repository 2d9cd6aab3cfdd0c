#pragma once

#include <QWidget>
#include <memory>

namespace nerim {

// The window's central widget: the window background, holding the root view when there is one.
// Its first paint writes the core trace line "first paint" (read by the start-up benchmark).
class NerimWindowSurface : public QWidget {
public:
    explicit NerimWindowSurface(std::unique_ptr<QWidget> content);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool painted_ = false;
};

} // namespace nerim
