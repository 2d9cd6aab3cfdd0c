#pragma once

#include <QLabel>

namespace nerim {

// A one-line label that elides its text at the end to the width it is given.
class NerimElidedLabel : public QLabel {
public:
    explicit NerimElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

} // namespace nerim
