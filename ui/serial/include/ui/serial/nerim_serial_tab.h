#pragma once
// One tab of the serial screen: the session's status dot and title (elided in the middle) on a
// button that selects, and a close button that closes and never selects. It follows its
// session live; what selecting and closing do is the screen's.
//
// Thread: the GUI thread. The session outlives the tab.
#include <QAbstractButton>
#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <functional>

#include <ui/shared/nerim_widget_context.h>

namespace nerim {

class NerimBarButton;
class NerimSerialSession;

class NerimSerialTab : public QWidget {
public:
    static constexpr int tabHeight = 28;
    // The longest the title may be drawn before it is elided.
    static constexpr int maximumTitleWidth = 200;

    NerimSerialTab(NerimSerialSession& session, NerimWidgetContext context,
                   std::function<void()> select, std::function<void()> close,
                   QWidget* parent = nullptr);

    NerimSerialSession& session() const { return session_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    // The dot's colour for a status word, by exact comparison.
    static QColor statusColor(const QString& status, const QPalette& palette);

    QAbstractButton& selectButton() const;
    QAbstractButton& closeButton() const;
    // The title as drawn now.
    QString shownTitle() const;

    // Reads the tooltip again (after a language change).
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class SelectButton;

    NerimSerialSession& session_;
    NerimWidgetContext context_;
    bool selected_ = false;
    SelectButton* selectButton_; // child
    NerimBarButton* close_;      // child
    NerimObservers::Subscription titleSubscription_;
    NerimObservers::Subscription statusSubscription_;
};

} // namespace nerim
