#include <QLabel>
#include <QMessageBox>

#include <ui/nerim_alert_width.h>

namespace nerim {

void nerimWidenAlert(QMessageBox& alert) {
    // The object name Qt gives the label of the informative text.
    if (auto* message = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        message->setMinimumWidth(nerimAlertTextWidth);
    }
}

} // namespace nerim
