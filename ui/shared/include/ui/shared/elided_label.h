#pragma once

#include <QLabel>

namespace nerim {

// A one-line label that shortens its text in the middle to the width it is given; the full
// text stays in text() (accessible name and tests read it). Owning thread: the GUI thread.
class ElidedLabel : public QLabel {

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString fullText_;
};

} // namespace nerim
