#pragma once

#include <QColor>
#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include <string>

#include <ui/workspace/nerim_sheet_context.h>

namespace nerim {

namespace sheet {
class RoundedPanel;
class FittedFingerprintLabel;
} // namespace sheet

// One fingerprint on a tinted card: the title in upper case, a copy button, and the fingerprint
// (an "SHA256:" prefix apart, the rest on one line) in a monospaced font that shrinks to fit.
// Owning thread: the GUI thread.
class NerimFingerprintCard : public QWidget {
public:
    NerimFingerprintCard(const NerimSheetContext& context, std::string title,
                         std::string fingerprint, QColor color, QWidget* parent = nullptr);

    // Puts the whole fingerprint on the clipboard and shows "已复制" for 1.5 s of the
    // continuous clock. Every press starts its own wait; none is cancelled, so the earliest
    // one clears the mark.
    void copyFingerprint();

    bool copied() const { return copied_; }
    const std::string& fingerprint() const { return fingerprint_; }
    QString shownTitle() const;
    QToolButton& copyButton() const { return *copyButton_; }
    // The fingerprint text as shown (after any prefix), and its font.
    QLabel& fingerprintLabel() const;
    // The "SHA256:" line, or nothing when the fingerprint has no such prefix.
    QLabel* prefixLabel() const { return prefixLabel_; }

private:
    void setCopied(bool copied);
    void showCopyState();

    NerimSheetContext context_;
    std::string fingerprint_;
    QColor color_;
    bool copied_ = false;
    QLabel* titleLabel_;
    QToolButton* copyButton_;
    QLabel* prefixLabel_ = nullptr;
    sheet::FittedFingerprintLabel* valueLabel_;
};

} // namespace nerim
