#pragma once

#include <QAbstractButton>
#include <functional>
#include <string>

#include <ui/shared/nerim_widget_context.h>

namespace nerim {

// The dashed card that adds something: a plus on a disc over the title, in the accent (the
// secondary colour while disabled), on a rounded (12) fill of the accent at 0.035, 0.1 under
// the pointer while enabled, inside a dashed border (5 on, 4 off) at 0.25, 0.55 under the
// pointer. At least `height` high, as wide as it is given. `title` is a text key: the label,
// the tooltip and the accessible name. Disabled, it takes no clicks but still answers the
// pointer with its border.
// Owning thread: the GUI thread.
class NerimHostOverviewAddCard : public QAbstractButton {

public:
    NerimHostOverviewAddCard(NerimWidgetContext context, std::string title, int height,
                             std::function<void()> action, QWidget* parent = nullptr);

    void setCardHeight(int height);
    bool isHovered() const { return hovered_; }
    // Looks the title up again (after a language change).
    void retranslate();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont titleFont() const;

    NerimWidgetContext context_;
    std::string titleKey_;
    bool hovered_ = false;
};

} // namespace nerim
