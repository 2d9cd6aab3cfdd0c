#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QProgressBar;

namespace nerim {

class NerimSymbols;

// The status badge over the code view's top trailing corner: a small busy indicator while a
// refresh runs, or "显示缓存内容" in amber with the refresh's error as its tooltip, on a
// translucent rounded plate. Owning thread: the GUI thread.
class NerimCodeBadge : public QWidget {
public:
    enum class Mode { hidden, busy, cached };

    explicit NerimCodeBadge(NerimSymbols& symbols, QWidget* parent = nullptr);

    void present(Mode mode, const std::string& error = {});
    Mode mode() const { return mode_; }
    void setCachedText(const std::string& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Mode mode_ = Mode::hidden;
    QProgressBar* busy_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* label_ = nullptr;
};

} // namespace nerim
