#pragma once

#include <QObject>

class QScrollArea;

namespace nerim {

// Lets a one-row strip without scroll bars (the breadcrumbs, the open-file tabs) be scrolled
// with an ordinary wheel: vertical turns move it sideways. Owned by the area it serves.
class HorizontalWheelScroll : public QObject {
public:
    explicit HorizontalWheelScroll(QScrollArea& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea& area_;
    // The viewport as it was made: the filter still sees its events while the area is being
    // destroyed, when calling the area's own methods is no longer allowed.
    const QObject* viewport_;
};

} // namespace nerim
