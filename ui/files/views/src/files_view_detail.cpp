// The detail column: the file-list toggle, the open-file tabs and the selected file's viewer.
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <ui/files/views/nerim_remote_files_view.h>
#include <ui/files/views/nerim_remote_text_viewer.h>
#include <ui/files/views/remote_name_display.h>
#include <ui/files/views/remote_text_file_names.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>

#include "files_view_parts.h"
#include "horizontal_wheel_scroll.h"

namespace nerim {
namespace {

constexpr int centreMilliseconds = 150;
// The dynamic property that holds a tab's full path; makeTab sets it and tabFor finds the tab by
// it.
const char* const tabPathProperty = "nerimTabPath";

// A tab's plate: white at 0.11 when selected, clear otherwise.
class TabPlate : public QWidget {
public:
    // The selection is fixed for the plate's life: rebuildTabs has the selected path in its key
    // and makes new plates when it changes.
    TabPlate(bool selected, QWidget* parent) : QWidget(parent), selected_(selected) {}
    bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!selected_) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.11f));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }

private:
    bool selected_;
};

// Gives a copy of the state, or nothing when no path is selected or the selected path is not among
// the open files. updateContent shows the empty state in both cases.
std::optional<NerimRemoteOpenFileState> selectedOpenFile(const NerimRemoteProjectState& project) {
    if (!project.selectedFilePath) {
        return std::nullopt;
    }
    for (const auto& file : project.openFiles) {
        if (file.path == *project.selectedFilePath) {
            return file;
        }
    }
    return std::nullopt;
}

} // namespace

// Builds the widgets without their texts: the empty state's labels, the toggle's icon and title
// and the tabs are filled by retranslateDetail, which uses the members set here and so must come
// after.
QWidget* NerimRemoteFilesView::buildDetail() {
    auto* detail = new QWidget; // owned by the splitter
    detail->setObjectName(QStringLiteral("detailColumn"));
    nerimFillBackground(*detail, NerimPalette::windowBackground());
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(detail); // owned by the column
    header->setObjectName(QStringLiteral("detailHeader"));
    nerimFillBackground(*header, NerimPalette::panelBackground());
    header->setMinimumHeight(42);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    fileListToggle_ = new QToolButton(header);
    fileListToggle_->setObjectName(QStringLiteral("fileListToggle"));
    fileListToggle_->setAutoRaise(true);
    fileListToggle_->setFixedSize(44, 42);
    fileListToggle_->setIconSize({16, 16});
    connect(fileListToggle_, &QToolButton::clicked, this, [this] { toggleFileList(); });
    row->addWidget(fileListToggle_);
    row->addWidget(makeDivider(header, Qt::Vertical, 1.0, 22), 0, Qt::AlignVCenter);

    tabArea_ = new QScrollArea(header);
    tabArea_->setObjectName(QStringLiteral("tabStrip"));
    tabArea_->setFrameShape(QFrame::NoFrame);
    // The bars are hidden but still hold the scroll position: centreTab reads the horizontal one's
    // range and animates its value.
    tabArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area fits the strip to its viewport, or to the strip's minimum width when that is
    // larger, so that a long row scrolls and a short one fills the space.
    tabArea_->setWidgetResizable(true);
    tabArea_->viewport()->setAutoFillBackground(false);
    auto* strip = new QWidget; // owned by the scroll area
    strip->setAutoFillBackground(false);
    tabRow_ = new QHBoxLayout(strip);
    tabRow_->setContentsMargins(8, 6, 8, 6);
    tabRow_->setSpacing(2);
    // The stretch stays the last item and pushes the tabs to the left. rebuildTabs counts on it:
    // it inserts tabs before it and clears the row down to one item.
    tabRow_->addStretch(1);
    tabArea_->setWidget(strip);
    new HorizontalWheelScroll(*tabArea_); // owned by the area
    // A narrower strip still shows the selected tab.
    tabArea_->viewport()->installEventFilter(this);
    row->addWidget(tabArea_, 1);
    column->addWidget(header);
    column->addWidget(makeDivider(detail, Qt::Horizontal, 0.35));

    // Holds the empty state and, while a file is selected, the viewer; updateContent hides the one
    // when it makes the other.
    contentSlot_ = new QWidget(detail); // owned by the column
    auto* content = new QVBoxLayout(contentSlot_);
    content->setContentsMargins(0, 0, 0, 0);
    emptyState_ = new QWidget(contentSlot_);
    emptyState_->setObjectName(QStringLiteral("noFileSelected"));
    auto* empty = new QVBoxLayout(emptyState_);
    empty->addStretch(1);
    auto* icon = new QLabel(emptyState_); // owned by the empty state
    icon->setPixmap(context_.symbols.pixmap("doc.text", nerimSecondaryColor(palette()), 40,
                                            devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    empty->addWidget(icon);
    emptyTitle_ = new QLabel(emptyState_);
    emptyTitle_->setFont(nerimFont(NerimTextStyle::title3));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle_);
    emptyText_ = new QLabel(emptyState_);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    auto textPalette = emptyText_->palette();
    textPalette.setColor(QPalette::WindowText, nerimSecondaryColor(textPalette));
    emptyText_->setPalette(textPalette);
    empty->addWidget(emptyText_);
    empty->addStretch(1);
    content->addWidget(emptyState_);
    column->addWidget(contentSlot_, 1);
    return detail;
}

void NerimRemoteFilesView::retranslateDetail() {
    const auto& texts = context_.localization;
    emptyTitle_->setText(QString::fromStdString(texts.text("选择一个文件")));
    emptyText_->setText(QString::fromStdString(texts.text("文本文件会在项目内以只读标签打开。")));
    updateToggle();
    shownTabs_.clear(); // the tab menus are made anew
    rebuildTabs();
}

void NerimRemoteFilesView::updateToggle() {
    // Until the button has been made there is nothing to update.
    if (!fileListToggle_) {
        return;
    }
    const auto title = QString::fromStdString(
        context_.localization.text(layout_.sidebarVisible() ? "隐藏文件列表" : "显示文件列表"));
    fileListToggle_->setToolTip(title);
    fileListToggle_->setAccessibleName(title);
    fileListToggle_->setIcon(
        context_.symbols.icon("sidebar.left", palette().color(QPalette::WindowText), 16));
}

// Makes the row anew only when the open paths, their order or the selection differ from what is
// shown. With a and b open and b selected the key is a, b, \1b; other changes to a file's state
// leave the tabs alone.
void NerimRemoteFilesView::rebuildTabs() {
    const auto project = currentProject();
    std::vector<std::string> key;
    key.reserve(project.openFiles.size() + 1);
    for (const auto& file : project.openFiles) {
        key.push_back(file.path);
    }
    // A selected path starts with \1, so none (empty) never equals a selection.
    key.push_back(project.selectedFilePath ? "\1" + *project.selectedFilePath : std::string());
    // The key has at least its selection entry, so the empty shownTabs_ that retranslateDetail
    // leaves never equals it and forces a rebuild.
    if (key == shownTabs_) {
        return;
    }
    shownTabs_ = key;
    // Stops at the one item left, the stretch. takeAt hands over the layout item alone, so its
    // widget has to be deleted separately, and before the item that leads to it.
    while (tabRow_->count() > 1) {
        auto* item = tabRow_->takeAt(0);
        delete item->widget();
        delete item;
    }
    const auto selected = selectedOpenFile(project);
    int index = 0;
    for (const auto& file : project.openFiles) {
        tabRow_->insertWidget(index++, makeTab(file, selected && selected->path == file.path), 0,
                              Qt::AlignVCenter);
    }
    // Centre a newly selected tab once the row has its new geometry; not at the first showing
    // and not when the selection is cleared.
    const auto previous = shownSelection_;
    shownSelection_ = project.selectedFilePath;
    // The path is captured by value and looked up again when the timer fires, because another
    // rebuild may have replaced the tab by then. With the view as the timer's context, nothing
    // runs once the view is gone.
    if (tabsShown_ && project.selectedFilePath && project.selectedFilePath != previous) {
        QTimer::singleShot(0, this, [this, path = *project.selectedFilePath] { centreTab(path); });
    } else if (project.selectedFilePath) {
        // At the first showing, and when the row was rebuilt around the same selection, the
        // selected tab is kept in view without a move of its own.
        QTimer::singleShot(0, this, [this] { keepSelectedTabInView(); });
    }
    tabsShown_ = true;
}

void NerimRemoteFilesView::keepSelectedTabInView() {
    const auto& selected = shownSelection_;
    auto* tab = selected ? tabFor(*selected) : nullptr;
    // A running centring animation sets the bar at each of its steps and would undo a jump made
    // here, so it is left to finish.
    if (!tab || (centring_ && centring_->state() == QAbstractAnimation::Running)) {
        return;
    }
    // Without this a row just rebuilt would still have its tabs at their unplaced geometry, and
    // the area would scroll to the wrong spot.
    tabArea_->widget()->layout()->activate();
    // Keeps 8 pixels free beside the tab, the same as the strip's side margin, so the first tab
    // shows with its margin.
    tabArea_->ensureWidgetVisible(tab, 8, 0);
}

QWidget* NerimRemoteFilesView::makeTab(const NerimRemoteOpenFileState& file, bool selected) {
    auto* tab = new TabPlate(selected, tabRow_->parentWidget()); // owned by the strip
    tab->setObjectName(QStringLiteral("openFileTab"));
    tab->setProperty(tabPathProperty, QString::fromStdString(file.path));
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(4);
    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);

    auto* select = new QPushButton(tab);
    select->setObjectName(QStringLiteral("selectTab"));
    select->setFlat(true);
    select->setFont(font);
    select->setIcon(context_.symbols.icon("doc.text", nerimSecondaryColor(palette()), 13));
    // Only the label goes through the display form; the handlers below use the path as it is.
    select->setText(remoteNameForDisplay(remoteFileNameFromPath(file.path)));
    select->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 7px 0px 7px 10px; "
                                         "text-align: left; }"));
    select->setContextMenuPolicy(Qt::CustomContextMenu);
    // The handlers outlive this call, while `file` refers to an element of the caller's local
    // project state, so they capture copies. The project is also the one the tab was made for,
    // whichever is current at the click.
    const auto path = file.path;
    const auto projectID = project_.id;
    connect(select, &QPushButton::clicked, this,
            [this, projectID, path] { workspace_->selectOpenFile(projectID, path); });
    // popup() returns at once, so the menu cannot stay with the unique_ptr: it is set to delete
    // itself on closing and then released. Both buttons of the tab share this handler.
    auto showMenu = [this, path, select](const QPoint& at) {
        auto menu = tabMenu(path);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu.release()->popup(select->mapToGlobal(at));
    };
    connect(select, &QWidget::customContextMenuRequested, this, showMenu);
    row->addWidget(select);

    auto* close = new QToolButton(tab);
    close->setObjectName(QStringLiteral("closeTab"));
    close->setAutoRaise(true);
    close->setFixedSize(24, 28);
    close->setIconSize({9, 9});
    close->setIcon(context_.symbols.icon("xmark", palette().color(QPalette::WindowText), 9));
    close->setToolTip(QString::fromStdString(context_.localization.text("关闭")));
    close->setAccessibleName(close->toolTip());
    close->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(close, &QWidget::customContextMenuRequested, this, showMenu);
    connect(close, &QToolButton::clicked, this,
            [this, projectID, path] { workspace_->closeOpenFile(projectID, path); });
    row->addWidget(close);
    return tab;
}

// The caller owns the menu until it releases it. The actions capture the path and the project by
// value, since they run after this function has returned.
std::unique_ptr<QMenu> NerimRemoteFilesView::tabMenu(const std::string& path) {
    const auto& texts = context_.localization;
    auto& symbols = context_.symbols;
    const auto color = palette().color(QPalette::WindowText);
    auto menu = std::make_unique<QMenu>(this);
    const auto projectID = project_.id;
    auto text = [&texts](const char* key) { return QString::fromStdString(texts.text(key)); };
    menu->addAction(symbols.icon("arrow.clockwise", color, 14), text("重新加载"), this,
                    [this, path] { reloadOpenFile(path); });
    menu->addSeparator();
    menu->addAction(symbols.icon("xmark", color, 14), text("关闭"), this,
                    [this, projectID, path] { workspace_->closeOpenFile(projectID, path); });
    menu->addAction(symbols.icon("rectangle.on.rectangle.slash", color, 14), text("关闭其他"), this,
                    [this, projectID, path] { workspace_->closeOtherOpenFiles(projectID, path); });
    auto* toRight = menu->addAction(
        symbols.icon("arrow.right.to.line", color, 14), text("关闭右侧标签"), this,
        [this, projectID, path] { workspace_->closeOpenFilesToRight(projectID, path); });
    const auto project = currentProject();
    // Worked out when the menu is built: with a, b and c open the action is enabled for a and b,
    // and disabled for c, which has nothing to its right.
    toRight->setEnabled(!project.openFiles.empty() && project.openFiles.back().path != path);
    return menu;
}

// Selects the file first, so the one being reloaded is the one asked to be shown. The coroutine
// invalidates the path before it awaits the load, and works on its own copies of the cache and
// workspace pointers instead of this view's members.
void NerimRemoteFilesView::reloadOpenFile(const std::string& path) {
    workspace_->selectOpenFile(project_.id, path);
    spawn([cache = cache_, workspace = workspace_, path]() -> asio::awaitable<void> {
        cache->invalidatePath(path);
        co_await cache->load(path, workspace, true);
    });
}

// The tabs from left to right. The stretch at the end is a layout item with no widget, so the null
// test leaves it out.
std::vector<QWidget*> NerimRemoteFilesView::tabs() const {
    std::vector<QWidget*> found;
    for (int index = 0; index < tabRow_->count(); ++index) {
        if (auto* tab = tabRow_->itemAt(index)->widget()) {
            found.push_back(tab);
        }
    }
    return found;
}

// A linear search by the path property. It gives null for a path with no tab, as when a file was
// closed before a delayed centreTab ran; callers must test for it.
QWidget* NerimRemoteFilesView::tabFor(const std::string& path) const {
    for (auto* tab : tabs()) {
        if (tab->property(tabPathProperty).toString().toStdString() == path) {
            return tab;
        }
    }
    return nullptr;
}

// Scrolls the strip smoothly until the tab is in the middle, or as near as the ends of the row
// allow.
void NerimRemoteFilesView::centreTab(const std::string& path) {
    auto* tab = tabFor(path);
    if (!tab) {
        return;
    }
    // The rebuilt row has its size only after its layout ran.
    auto* strip = tabArea_->widget();
    strip->layout()->activate();
    // The bar's range follows the strip's size, so the strip is resized now; otherwise the clamp
    // below would use the range of the old row. It is never made narrower than the viewport.
    strip->resize(std::max(strip->sizeHint().width(), tabArea_->viewport()->width()),
                  tabArea_->viewport()->height());
    auto* bar = tabArea_->horizontalScrollBar();
    const int centre = tab->geometry().center().x();
    // With a viewport of 300, a tab centred at 500 gives 350, while one centred at 60 gives -90
    // and is held at the minimum, 0.
    const int target =
        std::clamp(centre - tabArea_->viewport()->width() / 2, bar->minimum(), bar->maximum());
    // Made once and used again for later moves; the bar it drives belongs to the same scroll area
    // throughout.
    if (!centring_) {
        centring_ = new QPropertyAnimation(bar, "value", this);
        centring_->setDuration(centreMilliseconds);
        centring_->setEasingCurve(QEasingCurve::OutCubic);
    }
    // A move still under way is stopped first, and the new one starts from where the bar stands,
    // so a quick change of selection does not jump.
    centring_->stop();
    centring_->setStartValue(bar->value());
    centring_->setEndValue(target);
    centring_->start();
}

// Brings the viewer in line with the selected open file: one viewer for each shown path, made anew
// when the path changes and removed when none is selected.
void NerimRemoteFilesView::updateContent() {
    const auto selected = selectedOpenFile(currentProject());
    const std::optional<std::string> path = selected ? std::optional(selected->path) : std::nullopt;
    // Only the path is compared. storeTopLine writes the line back into the open file's state, and
    // such a change must not replace the viewer it came from.
    if (path == viewerPath_) {
        return;
    }
    viewerPath_ = path;
    // Deleting the widget also takes it out of the slot's layout, so the new viewer is added to a
    // layout that holds just the empty state.
    if (viewer_) {
        delete viewer_;
        viewer_ = nullptr;
    }
    emptyState_->setVisible(!selected);
    if (!selected) {
        return;
    }
    NerimRemoteTextViewerInputs inputs;
    inputs.workspace = workspace_;
    inputs.cache = cache_;
    inputs.file = cache_->state(selected->path);
    inputs.projectID = project_.id;
    inputs.fileState = *selected;
    // The path is captured by value because `selected` is local to this call, and the task gets
    // its own copies of the model and workspace pointers.
    inputs.preview = [this, path = selected->path] {
        spawn([model = model_, workspace = workspace_, path] {
            return model->previewPath(path, workspace);
        });
    };
    // The callback holds the workspace weakly, so a line reported after the workspace has gone is
    // dropped. The project comes as an argument from the viewer, not from this view's current one.
    inputs.storeTopLine = [workspace = std::weak_ptr(workspace_)](
                              const UUID& projectID, const std::string& file, std::int64_t line) {
        if (auto held = workspace.lock()) {
            held->updateOpenFileState(projectID, file, line);
        }
    };
    viewer_ = new NerimRemoteTextViewer({context_.mainExecutor, context_.blockingPool,
                                         context_.localization, context_.symbols,
                                         context_.languageFollower},
                                        std::move(inputs), contentSlot_);
    viewer_->setObjectName(QStringLiteral("textViewer"));
    contentSlot_->layout()->addWidget(viewer_);
}

} // namespace nerim
