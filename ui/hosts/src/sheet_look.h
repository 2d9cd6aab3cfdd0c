#pragma once
// Small pieces the host screens' sheets share.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <string>

namespace nerim::hosts {

inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// A plain-text label in `font`.
QLabel* label(const QFont& font, QWidget* parent);
// The caption-sized, semibold, secondary header above a group of rows.
QLabel* sectionHeader(QWidget* parent);
// `color` laid over `under`, opaque: symbols are tinted with a colour's components only.
QColor flattened(const QColor& color, const QColor& under);
// Sets the label's text colour.
void tint(QLabel& label, const QColor& color);

} // namespace nerim::hosts
