#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace nerim {

// Under the top bar while the owner reports the connection: a busy bar, the message verbatim
// and, when the owner can cancel, a cancel button; on the accent at 0.16 with a divider over
// its bottom edge. One accessible element holding its children, named by the message.
class NerimConnectionStatusStrip : public QWidget {

public:
    explicit NerimConnectionStatusStrip(QWidget* parent);

    void setMessage(const QString& message);
    void setCancelText(const QString& text);
    void setCancelShown(bool shown);
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* messageLabel() const { return message_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QProgressBar* busy_;
    QLabel* message_;
    QPushButton* cancel_;
};

} // namespace nerim
