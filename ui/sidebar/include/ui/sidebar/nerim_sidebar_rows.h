#pragma once
// The sidebar's rows: custom-painted, focusable buttons over a value the sidebar hands them.
// A row takes the whole rectangle for clicks; Enter and Space choose it like a click, the menu
// key and Shift+F10 open its context menu, and the host row reports the Delete key.
//
// Thread: the GUI thread. The symbol cache outlives the rows.
#include <QAbstractButton>
#include <functional>

#include <ui/shared/nerim_widget_context.h>
#include <ui/sidebar/nerim_sidebar_view.h>

class QTimer;

namespace nerim {

// The frame both rows share: spacing, insets, tile and selected background.
struct NerimSidebarRowMetrics {
    static constexpr int spacing = 11;
    static constexpr int verticalInset = 4;
    static constexpr int horizontalInset = 6;
    static constexpr int tileSize = 36;
    static constexpr int tileRadius = 10;
    static constexpr int backgroundRadius = 7;
    static constexpr int lineSpacing = 3;
};

class NerimUtilityRow : public QAbstractButton {
public:
    NerimUtilityRow(NerimSymbols& symbols, QWidget* parent = nullptr);

    void setValue(const NerimUtilityRowValue& value);
    const NerimUtilityRowValue& value() const { return value_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    NerimSymbols& symbols_;
    NerimUtilityRowValue value_;
};

class NerimHostRow : public QAbstractButton {
public:
    NerimHostRow(const NerimLocalization& localization, QWidget* parent = nullptr);
    ~NerimHostRow() override;

    void setValue(const NerimHostRowValue& value);
    const NerimHostRowValue& value() const { return value_; }

    // Called with the global position where the menu opens (pointer or keyboard).
    void setContextMenuHandler(std::function<void(QPoint)> handler) {
        menuHandler_ = std::move(handler);
    }
    void setDeleteHandler(std::function<void()> handler) { deleteHandler_ = std::move(handler); }

    // --- What the row shows, for tests and accessibility ---
    // The first character of the name, upper-cased; empty for an empty name.
    QString tileText() const;
    // The status title while connecting or reconnecting, else "user@host:port".
    QString secondLine() const;
    // Whether the busy indicator is shown.
    bool showsProgress() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSpinner();

    const NerimLocalization& localization_;
    NerimHostRowValue value_;
    std::function<void(QPoint)> menuHandler_;
    std::function<void()> deleteHandler_;
    QTimer* spinner_ = nullptr;
    int spinnerStep_ = 0;
};

// "user@host:port", the port in decimal.
std::string nerimHostAddress(const NerimHostProfile& host);

} // namespace nerim
