/*
 * Previews a local file in a dialog whose form is settled in the constructor. An image that
 * decodes is shown, scaled down if it is large; for anything else the dialog gives the name, size
 * and type with a button that hands the file to the desktop.
 */
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <core/text/nerim_localization.h>
#include <ui/files/views/nerim_file_preview_dialog.h>
#include <ui/files/views/remote_name_display.h>
#include <ui/nerim_byte_count.h>
#include <ui/nerim_text_style.h>

namespace nerim {
namespace {

// Limit for both sides of the decoded image; smaller ones are not enlarged.
constexpr int largestSide = 720;

} // namespace

NerimFilePreviewDialog::NerimFilePreviewDialog(const NerimLocalization& localization,
                                               std::filesystem::path file, QWidget* parent)
    : QDialog(parent), file_(std::move(file)), image_(new QLabel(this)) {
    const auto path = QString::fromStdString(file_.string());
    const QFileInfo info(path);
    // The name is the remote one: its direction controls show and stay inside it.
    const auto shownName = remoteNameForDisplay(info.fileName());
    setWindowTitle(shownName);
    auto* layout = new QVBoxLayout(this);
    image_->setAlignment(Qt::AlignCenter);
    layout->addWidget(image_, 1);

    QImageReader reader(path);
    // Applies the orientation stored in the file. It may swap width and height after scaling,
    // which does no harm as both have the same limit.
    reader.setAutoTransform(true);
    auto size = reader.size();
    // A format that cannot tell its size before decoding fails here and gets the details instead.
    if (reader.canRead() && size.isValid()) {
        if (size.width() > largestSide || size.height() > largestSide) {
            // Has to be set before read(), which then delivers the smaller image: 4000 by 3000
            // becomes 720 by 540.
            reader.setScaledSize(size.scaled(largestSide, largestSide, Qt::KeepAspectRatio));
        }
        const auto image = reader.read();
        // A file can pass canRead() and still fail to decode; showsImage_ then stays false and the
        // details follow.
        if (!image.isNull()) {
            image_->setPixmap(QPixmap::fromImage(image));
            showsImage_ = true;
        }
    }
    if (!showsImage_) {
        image_->hide();
        auto* name = new QLabel(shownName, this); // owned by the dialog
        name->setFont(nerimFont(NerimTextStyle::headline));
        // Left to detect the format itself, a label could render a file name containing tags as
        // rich text.
        name->setTextFormat(Qt::PlainText);
        const auto type = QMimeDatabase().mimeTypeForFile(info);
        auto* details =
            new QLabel(nerimByteCount(localization, static_cast<std::uint64_t>(info.size())) +
                           QStringLiteral(" · ") + type.comment(),
                       this); // owned by the dialog
        details->setTextFormat(Qt::PlainText);
        layout->addWidget(name);
        layout->addWidget(details);
        open_ = new QPushButton(QString::fromStdString(localization.text("用默认应用打开")),
                                this); // owned by the dialog
        layout->addWidget(open_, 0, Qt::AlignLeft);
        noHandler_ =
            new QLabel(QString::fromStdString(localization.text("没有可以打开此文件的应用。")),
                       this); // owned by the dialog
        noHandler_->setTextFormat(Qt::PlainText);
        noHandler_->setWordWrap(true);
        // Stays hidden until an attempt to open fails; a later click that succeeds hides it again.
        noHandler_->hide();
        layout->addWidget(noHandler_);
        connect(open_, &QPushButton::clicked, this, [this, path] {
            // The desktop may have no application for the file (or no opener at all): say so
            // rather than do nothing.
            noHandler_->setVisible(!QDesktopServices::openUrl(QUrl::fromLocalFile(path)));
        });
    }
    auto* buttons = new QDialogButtonBox(this); // owned by the dialog
    auto* close = buttons->addButton(QString::fromStdString(localization.text("关闭")),
                                     QDialogButtonBox::RejectRole);
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace nerim
