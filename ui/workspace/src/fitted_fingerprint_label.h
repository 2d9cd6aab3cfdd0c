#pragma once

#include <QLabel>
#include <QString>

namespace nerim::sheet {

// Selectable fingerprint text that takes the width its layout gives it and steps its font
// down one pixel at a time, to no less than `minimumScale` of the base size, until the text
// fits on `maximumLines` lines. Qt has no shrink-to-fit text of its own. A second line breaks
// wherever the first is full (fingerprints have no spaces). What does not fit even at the
// smallest size stays whole and is clipped at the edge.
class FittedFingerprintLabel : public QLabel {
public:
    FittedFingerprintLabel(QString text, const QFont& base, qreal minimumScale, int maximumLines,
                           QWidget* parent = nullptr);

    // The size and line count the text was fitted to.
    int fittedPixelSize() const { return font().pixelSize(); }
    int lineCount() const { return lines_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit(int width);

    QString text_;
    QFont base_;
    int minimumPixelSize_;
    int maximumLines_;
    int lines_ = 1;
    int fittedWidth_ = -1;
};

} // namespace nerim::sheet
