#pragma once
// A developer's overlay over a terminal view: every slot of the active buffer's line ring with
// its line, every line in buffer order, the slots shown at the top of the view (D) and of the
// live screen (B), and a status line. Mouse events pass through. Thread: GUI.
#include <QString>
#include <QWidget>

namespace brisel {

class TerminalView;
class BufferLine;

class TerminalDebugView : public QWidget {
public:
    /// Places itself over the whole view; the view refreshes it after each display pass.
    explicit TerminalDebugView(TerminalView& view);

    /// Rewrites the status line and redraws.
    void refresh();
    const QString& statusText() const { return status_; }
    /// The listing's row for slot `slot`, as drawn.
    QString listingRow(std::int64_t slot) const;
    double rowHeight() const { return rowHeight_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString lineText(const BufferLine* line) const;

    TerminalView& view_;
    QFont font_;
    double rowHeight_ = 0;
    QString status_ = QStringLiteral("WAITING");
};

} // namespace brisel
