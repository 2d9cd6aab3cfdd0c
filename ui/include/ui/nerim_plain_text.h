#pragma once
// Text from outside (remote names, titles, paths, errors, URLs) shown as it is: Qt reads a
// text that looks like markup as rich text, with live links. GUI thread only.
#include <QString>

class QLabel;
class QMessageBox;

namespace nerim {

// The label shows every text it is given as plain text, and opens no link.
void usePlainText(QLabel& label);

// Sets the box's text and informative text, both as plain text. Qt keeps the informative
// label apart, in automatic rich text with external links open, whatever setTextFormat says.
void showPlainTexts(QMessageBox& box, const QString& text, const QString& informative);

} // namespace nerim
