#pragma once

#include <QDialog>
#include <filesystem>

class QLabel;
class QPushButton;

namespace nerim {

class NerimLocalization;

// The preview of a downloaded local file: an image as itself, any other file by name, size
// and type with a button that hands it to the desktop's default application. Nothing is
// opened without that click. Reads the file when made; the preview files are small.
// Owning thread: the GUI thread.
class NerimFilePreviewDialog : public QDialog {
public:
    NerimFilePreviewDialog(const NerimLocalization& localization, std::filesystem::path file,
                           QWidget* parent);

    const std::filesystem::path& file() const { return file_; }
    bool showsImage() const { return showsImage_; }
    QLabel& imageLabel() const { return *image_; }
    // Absent for an image.
    QPushButton* openButton() const { return open_; }
    // Shown once the desktop could not open the file; absent for an image.
    QLabel* noHandlerNote() const { return noHandler_; }

private:
    std::filesystem::path file_;
    bool showsImage_ = false;
    QLabel* image_ = nullptr;
    QPushButton* open_ = nullptr;
    QLabel* noHandler_ = nullptr;
};

} // namespace nerim
