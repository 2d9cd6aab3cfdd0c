/*
 * Makes labels and message boxes show markup as literal characters.
 */
#include <QLabel>
#include <QMessageBox>

#include <ui/nerim_plain_text.h>

namespace nerim {

void usePlainText(QLabel& label) {
    label.setTextFormat(Qt::PlainText);
    label.setOpenExternalLinks(false);
}

void showPlainTexts(QMessageBox& box, const QString& text, const QString& informative) {
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informative);
    // Setting the informative text creates its label, so this walk has to come last.
    for (auto* label : box.findChildren<QLabel*>()) {
        usePlainText(*label);
    }
}

} // namespace nerim
