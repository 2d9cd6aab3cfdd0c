#pragma once

#include <QLabel>

namespace nerim {

// A one-line label that shortens its text to the width it is given, in the middle (names whose
// two ends both matter) or at the end; the full text stays in text() and the accessible name.
// Text from outside shows as it is (plain text). Owning thread: the GUI thread.
class ElidedLabel : public QLabel {

public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    // The text as drawn at the label's current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString fullText_;
    Qt::TextElideMode mode_;
};

} // namespace nerim
