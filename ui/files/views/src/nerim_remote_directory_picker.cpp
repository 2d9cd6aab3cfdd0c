/*
 * Shows a modal sheet in which the user walks a remote host's folders and confirms one of them.
 * Clicks and keys only move the model (goUp, goTo, append); the model's change signals then
 * rebuild the breadcrumbs or the folder list and pick the page of the stacked area. A changed
 * location also reaches updateTask, which spawns the model's load for that path, though just while
 * the sheet is shown. Confirming hands the current path and title to the callback and leaves
 * closing the sheet to it. Rows are matched to folders by index, so the list must mirror the
 * model's directories in order.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include <core/platform/task.h>
#include <ui/files/views/nerim_remote_directory_picker.h>
#include <ui/files/views/remote_name_display.h>
#include <ui/nerim_alert_width.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_plain_text.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>

#include "files_view_parts.h"
#include "prominent_button.h"

namespace nerim {
namespace {

// Fixed through the delegate's sizeHint whatever the style suggests; the list's uniform item sizes
// rely on rows being alike.
constexpr int rowHeight = 30;
constexpr int rowIconSize = 16;
constexpr int chevronSize = 12;
// Object name given to the separators between breadcrumbs, by which breadcrumbTrail tells them
// from the row's other widgets.
constexpr char chevronName[] = "chevron";

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Drawn at ratio 2 at least, so that labels stay sharp in a window on a 2x screen.
qreal symbolRatio(const QWidget& widget) {
    // A 1x screen gives 2.0 here and a 3x screen gives 3.0.
    return std::max<qreal>(2.0, widget.devicePixelRatioF());
}

QColor tertiaryColor(const QPalette& palette) {
    return nerimWithOpacity(nerimSecondaryColor(palette), 0.6);
}

// A folder row: the default icon and name, with the trailing chevron in the row's last
// `chevronSize` + margin pixels.
class FolderRowDelegate : public QStyledItemDelegate {
public:
    // The symbols are held by reference and must outlive the delegate.
    FolderRowDelegate(NerimSymbols& symbols, QObject* parent)
        : QStyledItemDelegate(parent), symbols_(symbols) {}

    // Paints in three layers: the panel over the whole row, the base delegate's icon and name in a
    // narrower rectangle, then the chevron. The order matters, because each layer is drawn over
    // the one before.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The hover and selection span the row; the name stops before the chevron.
        QStyleOptionViewItem full = option;
        // The panel goes straight to the style, so the item's data has to be filled in here; the
        // base paint does the same for its own copy.
        initStyleOption(&full, index);
        const auto* style =
            option.widget != nullptr ? option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &full, painter, option.widget);
        QStyleOptionViewItem text = option;
        // In a row 400 pixels wide that starts at 0, right() is 399: the text runs from 8 to 363
        // and the chevron starts at 375, which leaves a margin's gap between them.
        text.rect.setLeft(option.rect.left() + margin - 4);
        text.rect.setRight(option.rect.right() - chevronSize - 2 * margin);
        QStyledItemDelegate::paint(painter, text, index);
        // Taken from the device being painted on, so that the pixmap has that device's density.
        const qreal ratio = painter->device()->devicePixelRatioF();
        const auto chevron =
            symbols_.pixmap("chevron.right", tertiaryColor(option.palette), chevronSize, ratio);
        // QRect::center works in whole pixels: a row from y 0 to 29 has its center at 14, so the
        // chevron starts at 14 - 6 + 0.5 = 8.5.
        const QPointF topLeft(option.rect.right() - margin - chevronSize,
                              option.rect.center().y() - chevronSize / 2.0 + 0.5);
        painter->drawPixmap(topLeft, chevron);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), rowHeight};
    }

private:
    static constexpr int margin = 12;
    NerimSymbols& symbols_;
};

QWidget* makeReadingIndicator(const QString& label, QWidget* parent) {
    auto* page = new QWidget(parent); // owned by the stack
    auto* column = new QVBoxLayout(page);
    // Equal stretches here and at the end keep the bar and its label vertically centred.
    column->addStretch(1);
    auto* bar = new QProgressBar(page);
    // A range from 0 to 0 makes the bar a busy indicator, with no percentage to report.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    column->addWidget(bar, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto* text = new QLabel(label, page);
    text->setObjectName(QStringLiteral("readingLabel"));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

} // namespace

// Builds the widgets, then connects the model's signals, then draws once; the update methods use
// pointers that the build methods set, so the order must hold. The model's localization pointer
// shares no ownership and points into context_, which therefore has to be initialised before
// model_. The first load is left to showEvent.
NerimRemoteDirectoryPicker::NerimRemoteDirectoryPicker(
    NerimRemoteDirectoryPickerContext context, std::shared_ptr<NerimHostWorkspace> workspace,
    Confirm confirm, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), workspace_(std::move(workspace)),
      confirm_(std::move(confirm)),
      // The localization outlives the sheet: the model borrows it.
      model_(std::make_shared<NerimRemoteDirectoryPickerModel>(
          std::shared_ptr<const NerimLocalization>(std::shared_ptr<void>(),
                                                   &context_.localization))) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qt(context_.localization.text("打开远程文件夹")));
    setMinimumSize(560, 440);
    resize(560, 440);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildBreadcrumbBar());
    stack->addWidget(makeDivider(this, Qt::Horizontal, 0.45));
    stack->addWidget(buildFolderArea(), 1);
    stack->addWidget(makeDivider(this, Qt::Horizontal, 0.45));
    stack->addWidget(buildButtonBar());

    auto& changes = model_->changes();
    subscriptions_.push_back(changes.locations.connect([this] {
        rebuildBreadcrumbs();
        updateTask();
    }));
    // Rows first, page second: updateFolderArea may give the list the focus, and by then it should
    // hold the new rows.
    subscriptions_.push_back(changes.directories.connect([this] {
        rebuildFolders();
        updateFolderArea();
    }));
    subscriptions_.push_back(changes.loading.connect([this] { updateFolderArea(); }));
    subscriptions_.push_back(changes.errorMessage.connect([this] { updateAlert(); }));
    // The signals report later changes only, so the starting state is drawn by hand: applyLook
    // does the icons, breadcrumbs and rows, and the next call picks the page.
    applyLook();
    updateFolderArea();
}

// Subscriptions go first, so that nothing published while the load is cancelled calls into a sheet
// that is being destroyed.
NerimRemoteDirectoryPicker::~NerimRemoteDirectoryPicker() {
    subscriptions_.clear();
    load_.cancel();
}

QWidget* NerimRemoteDirectoryPicker::buildBreadcrumbBar() {
    auto* bar = new QWidget(this);
    bar->setMinimumHeight(48);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);

    upButton_ = new QToolButton(bar);
    upButton_->setAutoRaise(true);
    upButton_->setIconSize({15, 15});
    upButton_->setFocusPolicy(Qt::StrongFocus);
    upButton_->setToolTip(qt(context_.localization.text("上一级")));
    upButton_->setAccessibleName(upButton_->toolTip());
    // Just the model moves here; the trail and this button's enabled state follow when the
    // locations signal reaches rebuildBreadcrumbs.
    connect(upButton_, &QToolButton::clicked, this, [this] { model_->goUp(); });
    row->addWidget(upButton_, 0, Qt::AlignVCenter);

    auto* area = new QScrollArea(bar);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus); // its buttons take the keys
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->viewport()->setAutoFillBackground(false);
    auto* trail = new QWidget; // owned by the scroll area
    trail->setAutoFillBackground(false);
    trailRow_ = new QHBoxLayout(trail);
    trailRow_->setContentsMargins(0, 0, 0, 0);
    trailRow_->setSpacing(5);
    area->setWidget(trail);
    // With its width ignored, a long trail is cut off inside the area instead of widening the
    // sheet.
    area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(area, 1);
    return bar;
}

// Makes the three pages (reading, list, empty) that updateFolderArea switches between.
QWidget* NerimRemoteDirectoryPicker::buildFolderArea() {
    folderArea_ = new QStackedWidget(this);
    reading_ = makeReadingIndicator(qt(context_.localization.text("正在读取目录…")), folderArea_);
    folderArea_->addWidget(reading_);

    folderList_ = new QListWidget(folderArea_);
    folderList_->setFrameShape(QFrame::NoFrame);
    folderList_->setUniformItemSizes(true);
    folderList_->setIconSize({rowIconSize, rowIconSize});
    folderList_->setTextElideMode(Qt::ElideMiddle);
    folderList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    folderList_->setItemDelegate(new FolderRowDelegate(context_.symbols, folderList_));
    // The filter sees a key before the list does, which lets Enter open a folder instead of
    // confirming the sheet.
    folderList_->installEventFilter(this);
    // A single click is enough to enter a folder; a click's row goes through the same openRow as
    // the Enter key.
    connect(folderList_, &QListWidget::clicked, this,
            [this](const QModelIndex& index) { openRow(index.row()); });
    folderArea_->addWidget(folderList_);

    empty_ = new QWidget(folderArea_);
    auto* column = new QVBoxLayout(empty_);
    column->addStretch(1);
    auto* symbol = new QLabel(empty_);
    // applyLook finds the label by this name and gives it its pixmap, which depends on the
    // palette.
    symbol->setObjectName(QStringLiteral("emptySymbol"));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto* title = new QLabel(qt(context_.localization.text("没有子文件夹")), empty_);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setFont(nerimFont(NerimTextStyle::title2));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addStretch(1);
    folderArea_->addWidget(empty_);
    return folderArea_;
}

QWidget* NerimRemoteDirectoryPicker::buildButtonBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addStretch(1);
    cancelButton_ = new QPushButton(qt(context_.localization.text("取消")), bar);
    // Push buttons in a dialog are auto-default unless told otherwise; with the focus, this one
    // would take the default role from the confirm button.
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancelButton_);
    confirmButton_ = new QPushButton(qt(context_.localization.text("打开此文件夹")), bar);
    confirmButton_->setDefault(true);
    styleProminentButton(*confirmButton_);
    connect(confirmButton_, &QPushButton::clicked, this, [this] { confirmShown(); });
    row->addWidget(confirmButton_);
    return bar;
}

// Empties the trail and builds it anew from the model's locations, so it can be called at any time
// after the widgets exist. For locations ~, src and ui the row becomes: ~ chevron src chevron ui
// stretch.
void NerimRemoteDirectoryPicker::rebuildBreadcrumbs() {
    while (auto* item = trailRow_->takeAt(0)) {
        if (auto* widget = item->widget()) {
            // A button's own click may have led here: it goes once its signal returned.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item but not its widget, so the two are freed separately;
        // the stretch at the end has no widget at all.
        delete item;
    }
    auto* trail = trailRow_->parentWidget();
    const auto& locations = model_->locations();
    const auto tertiary = tertiaryColor(palette());
    for (std::size_t index = 0; index < locations.size(); ++index) {
        const auto& location = locations[index];
        // A separator goes before a location unless its path equals the first one's, so the trail
        // never starts with a chevron.
        if (location.path != locations.front().path) {
            auto* chevron = new QLabel(trail); // owned by the trail
            chevron->setObjectName(QLatin1String(chevronName));
            chevron->setPixmap(context_.symbols.pixmap("chevron.right", tertiary,
                                                       pixelSize(NerimTextStyle::caption2),
                                                       symbolRatio(*this)));
            trailRow_->addWidget(chevron, 0, Qt::AlignVCenter);
        }
        // Titles are data ("~" included): shown as they are, never looked up.
        auto* button = new QPushButton(trail); // owned by the trail
        button->setText(remoteNameForDisplay(location.title));
        button->setFlat(true);
        button->setAutoDefault(false);
        QFont font = button->font();
        font.setPixelSize(13);
        font.setWeight(QFont::Medium);
        button->setFont(font);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 2px; }"));
        // The location is captured by value, because `location` refers into the model's list,
        // which moving to another folder changes.
        connect(button, &QPushButton::clicked, this, [this, location] { model_->goTo(location); });
        trailRow_->addWidget(button, 0, Qt::AlignVCenter);
    }
    trailRow_->addStretch(1);
    // With a single location left there is no parent to go up to.
    upButton_->setEnabled(locations.size() > 1);
}

// Fills the list with one row per directory in the model's order; openRow depends on that to turn
// a row number back into a folder.
void NerimRemoteDirectoryPicker::rebuildFolders() {
    folderList_->clear();
    const auto icon = context_.symbols.icon("folder.fill", NerimPalette::accent(), rowIconSize);
    for (const auto& folder : model_->directories()) {
        auto* item =
            new QListWidgetItem(icon, remoteNameForDisplay(folder.name())); // owned by the list
        item->setToolTip(remoteNameForDisplay(folder.name()));
        folderList_->addItem(item);
    }
    // The keys start at the first row; nothing shows as selected until they move.
    if (folderList_->count() > 0) {
        // NoUpdate moves the current index without selecting it. Enter can then open the first
        // folder right away, since eventFilter looks at the current index and not at the
        // selection.
        folderList_->selectionModel()->setCurrentIndex(folderList_->model()->index(0, 0),
                                                       QItemSelectionModel::NoUpdate);
    }
}

// Picks the page: folders win over everything, the reading indicator shows only while loading with
// no folders, and the empty page is left for a finished or not yet started load. A reload with
// rows still present thus keeps the list on screen.
void NerimRemoteDirectoryPicker::updateFolderArea() {
    const bool hasFolders = !model_->directories().empty();
    QWidget* page = empty_;
    if (model_->loading() && !hasFolders) {
        page = reading_;
    } else if (hasFolders) {
        page = folderList_;
    }
    // Must be worked out before setCurrentWidget, after which the list would already be the
    // current page.
    const bool listAppears = page == folderList_ && folderArea_->currentWidget() != folderList_;
    folderArea_->setCurrentWidget(page);
    // The keys go to the folders when they first appear, and later when they were on a page
    // that went away; elsewhere the user put them.
    auto* focus = focusWidget();
    // The first appearance takes the focus even from a visible button. Later ones take it only if
    // no widget of the sheet has it or the one that does is hidden, so a focus the user placed on
    // Cancel stays there.
    if (listAppears && (!listFocused_ || focus == nullptr || !focus->isVisible())) {
        listFocused_ = true;
        folderList_->setFocus(Qt::OtherFocusReason);
    }
}

QWidget* NerimRemoteDirectoryPicker::shownFolderArea() const {
    return folderArea_->currentWidget();
}

// Brings the alert in line with the model's message: none closes an open alert, a new one replaces
// the text of the alert already up, and otherwise an alert is made. At most one is open at a time.
void NerimRemoteDirectoryPicker::updateAlert() {
    const auto& message = model_->errorMessage();
    if (!message) {
        if (alert_) {
            // Closing emits finished, whose handler would reset alert_ and clear the message in
            // the middle of this block; disconnecting first prevents that.
            alert_->disconnect(this);
            alert_->close();
            alert_->deleteLater();
            alert_ = nullptr;
        }
        return;
    }
    if (alert_) {
        showPlainTexts(*alert_, alert_->text(), qt(*message));
        return;
    }
    alert_ = new QMessageBox(this); // owned by the sheet until it closes
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setWindowModality(Qt::WindowModal);
    alert_->setIcon(QMessageBox::Warning);
    alert_->setWindowTitle(qt(context_.localization.text("无法读取目录")));
    showPlainTexts(*alert_, qt(context_.localization.text("无法读取目录")), qt(*message));
    nerimWidenAlert(*alert_);
    auto* ok = alert_->addButton(qt(context_.localization.text("好")), QMessageBox::AcceptRole);
    alert_->setDefaultButton(ok);
    alert_->setEscapeButton(ok);
    // However it goes away, the text is cleared.
    connect(alert_, &QDialog::finished, this, [this] {
        // Reset before the message is cleared: if clearing leads back into updateAlert, it finds
        // no message and no alert and simply returns.
        alert_ = nullptr;
        model_->clearErrorMessage();
    });
    // open() returns at once, unlike exec(), so the model's signals keep being handled without a
    // nested event loop.
    alert_->open();
}

// Hands the current path to load_ as the key, with a function that spawns the load. It does
// nothing while the sheet is hidden; showEvent calls it again.
void NerimRemoteDirectoryPicker::updateTask() {
    if (!shown_) {
        return;
    }
    load_.update(model_->currentLocation().path, [this](const std::string&) {
        // The spawned work holds its own shared pointers to the model and workspace and does not
        // touch the sheet, so it may still be unwinding after the sheet is gone.
        return Task<void>::spawn(context_.mainExecutor, [model = model_, workspace = workspace_] {
            return model->load(workspace);
        });
    });
}

// Enters the folder behind a row. With three folders, rows 0 to 2 are accepted, while -1 and 3 are
// ignored; the sign is tested first because the cast would turn -1 into a huge index.
void NerimRemoteDirectoryPicker::openRow(int row) {
    const auto& folders = model_->directories();
    if (row < 0 || static_cast<std::size_t>(row) >= folders.size()) {
        return;
    }
    const auto& folder = folders[static_cast<std::size_t>(row)];
    model_->append({folder.name(), folder.path});
}

// Reached from the confirm button and from Ctrl+Enter. An empty callback does nothing, and the
// dialog is not accepted here.
void NerimRemoteDirectoryPicker::confirmShown() {
    // A copy: the presenter may close and delete the sheet from inside the call.
    const auto location = model_->currentLocation();
    // Copied for the same reason: deleting the sheet would destroy the member function object
    // while it is still running.
    const auto confirm = confirm_;
    if (confirm) {
        confirm(location.path, location.title);
    }
}

// Collects the buttons in trail order. Chevrons fail the cast, and so does the stretch, whose
// widget is null.
std::vector<QPushButton*> NerimRemoteDirectoryPicker::breadcrumbButtons() const {
    std::vector<QPushButton*> buttons;
    for (int index = 0; index < trailRow_->count(); ++index) {
        if (auto* button = qobject_cast<QPushButton*>(trailRow_->itemAt(index)->widget())) {
            buttons.push_back(button);
        }
    }
    return buttons;
}

// Renders the trail as text, such as "~ › src". A chevron counts only if its pixmap was really
// made, so a missing symbol shows up as a missing "›".
QString NerimRemoteDirectoryPicker::breadcrumbTrail() const {
    QStringList parts;
    for (int index = 0; index < trailRow_->count(); ++index) {
        auto* widget = trailRow_->itemAt(index)->widget();
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            parts << button->text();
        } else if (widget != nullptr && widget->objectName() == QLatin1String(chevronName) &&
                   !qobject_cast<QLabel*>(widget)->pixmap().isNull()) {
            parts << QStringLiteral("›");
        }
    }
    return parts.join(QLatin1Char(' '));
}

void NerimRemoteDirectoryPicker::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        // Set before updateTask, which returns early while it is false.
        shown_ = true;
        // Covers a list that became the current page before the sheet was shown; it will not
        // appear again in updateFolderArea, so it gets its focus here.
        if (folderArea_->currentWidget() == folderList_) {
            listFocused_ = true;
            folderList_->setFocus(Qt::OtherFocusReason);
        }
        updateTask();
    }
}

void NerimRemoteDirectoryPicker::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A spontaneous hide comes from the window system, as when minimising. The load then goes on
    // and shown_ stays true, so restoring the window does not ask for it again.
    if (!event->spontaneous()) {
        shown_ = false;
        load_.cancel();
    }
}

void NerimRemoteDirectoryPicker::keyPressEvent(QKeyEvent* event) {
    // The keypad's Enter carries this modifier; without the mask the exact comparisons below would
    // miss it.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && modifiers == Qt::ControlModifier) {
        confirmShown();
        return;
    }
    // These keys arrive here when the focused child has not used them, and go up one folder like
    // the toolbar button.
    if ((event->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier) ||
        (event->key() == Qt::Key_Up && modifiers == Qt::AltModifier)) {
        model_->goUp();
        return;
    }
    // The base class handles the rest, including Escape to reject and plain Enter for the default
    // button.
    QDialog::keyPressEvent(event);
}

bool NerimRemoteDirectoryPicker::eventFilter(QObject* watched, QEvent* event) {
    // Enter on a folder opens it; only Ctrl+Enter (or Enter elsewhere) confirms.
    if (watched == folderList_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && modifiers == Qt::NoModifier && folderList_->currentIndex().isValid()) {
            openRow(folderList_->currentIndex().row());
            // Swallows the key; passed on, it would reach the dialog and press the default button
            // as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void NerimRemoteDirectoryPicker::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyLook();
    }
}

// Redraws what has palette colours baked into its pixmaps. The breadcrumbs' chevrons are made
// while building, so the trail is rebuilt too; rebuilding the rows puts the current row back on
// the first folder.
void NerimRemoteDirectoryPicker::applyLook() {
    const auto text = palette().color(QPalette::WindowText);
    upButton_->setIcon(context_.symbols.icon("chevron.left", text, 15));
    if (auto* symbol = empty_->findChild<QLabel*>(QStringLiteral("emptySymbol"))) {
        symbol->setPixmap(context_.symbols.pixmap("folder", nerimSecondaryColor(palette()), 40,
                                                  symbolRatio(*this)));
    }
    rebuildBreadcrumbs();
    rebuildFolders();
}

// The caller owns the sheet through the returned pointer. A given parent also deletes its
// children, so the pointer must be released or reset before the parent goes.
std::unique_ptr<QDialog> makeRemoteDirectoryPicker(NerimRemoteDirectoryPickerContext context,
                                                   std::shared_ptr<NerimHostWorkspace> workspace,
                                                   NerimRemoteDirectoryPicker::Confirm confirm,
                                                   QWidget* parent) {
    return std::make_unique<NerimRemoteDirectoryPicker>(std::move(context), std::move(workspace),
                                                        std::move(confirm), parent);
}

} // namespace nerim
