// The sidebar's toolbar: up, the breadcrumb trail, refresh, new folder and upload.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <core/client/utf8_lossy.h>
#include <ui/files/views/nerim_remote_files_view.h>
#include <ui/files/views/remote_name_display.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_queue_once.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>

#include "files_view_parts.h"
#include "horizontal_wheel_scroll.h"
#include "prominent_button.h"

namespace nerim {
namespace {

constexpr int toolbarIconSize = 15;
// Dynamic property holding a crumb's name before eliding. fitBreadcrumbs() overwrites the button's
// text, so it needs the original to let the name grow back.
const char* const fullTitleProperty = "nerimFullTitle";

QToolButton* makeIconButton(QWidget* parent) {
    auto* button = new QToolButton(parent); // owned by the parent
    button->setAutoRaise(true);
    button->setIconSize({toolbarIconSize, toolbarIconSize});
    // A tool button takes focus by Tab alone by default; this lets a click give it focus too.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

// The buttons leave here without icons or texts: retranslateToolbar() sets those and must run
// after this. The upload button must stay a direct child of the header, since showUploadLabel()
// reaches the row as the layout of that button's parent.
QWidget* NerimRemoteFilesView::buildToolbar() {
    auto* header = new QWidget; // owned by the sidebar
    header->setObjectName(QStringLiteral("sidebarHeader"));
    nerimFillBackground(*header, NerimPalette::panelBackground());
    header->setMinimumHeight(48);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);

    upButton_ = makeIconButton(header);
    upButton_->setObjectName(QStringLiteral("upButton"));
    connect(upButton_, &QToolButton::clicked, this, [this] { model_->goUp(); });
    row->addWidget(upButton_);

    breadcrumbArea_ = new QScrollArea(header);
    breadcrumbArea_->setObjectName(QStringLiteral("breadcrumbArea"));
    breadcrumbArea_->setFrameShape(QFrame::NoFrame);
    breadcrumbArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    breadcrumbArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The trail fills the viewport when it is shorter and keeps its minimum width when it is
    // longer; that excess is what gives the hidden scroll bar a range to move in.
    breadcrumbArea_->setWidgetResizable(true);
    breadcrumbArea_->viewport()->setAutoFillBackground(false);
    auto* trail = new QWidget; // owned by the scroll area
    trail->setAutoFillBackground(false);
    breadcrumbRow_ = new QHBoxLayout(trail);
    breadcrumbRow_->setContentsMargins(0, 0, 0, 0);
    breadcrumbRow_->setSpacing(5);
    breadcrumbArea_->setWidget(trail);
    // Ignored drops the trail's own width hint, so a deep path takes the room the buttons leave
    // rather than asking the sidebar for more.
    breadcrumbArea_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    breadcrumbArea_->setMinimumWidth(0);
    // Each new width fits the trail again: the current folder's name stays in view.
    breadcrumbArea_->viewport()->installEventFilter(this);
    new HorizontalWheelScroll(*breadcrumbArea_); // owned by the area
    // Whatever the trail's new width, its end (the current folder) is what shows.
    auto* trailBar = breadcrumbArea_->horizontalScrollBar();
    // The range is worked out only once the layout has run. The setValue() in fitBreadcrumbs() can
    // come earlier and still see the old maximum, so the end is sought again here.
    connect(trailBar, &QScrollBar::rangeChanged, this,
            [trailBar](int, int maximum) { trailBar->setValue(maximum); });
    row->addWidget(breadcrumbArea_, 1);
    // Tops the gap after the trail up to 8 when the row's spacing is smaller: a spacing of 5 would
    // add 3. With the 10 set above, 8 - 10 is negative and 0 is added.
    row->addSpacing(8 - row->spacing() > 0 ? 8 - row->spacing() : 0);

    refreshButton_ = makeIconButton(header);
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    connect(refreshButton_, &QToolButton::clicked, this, [this] { refreshAll(); });
    row->addWidget(refreshButton_);
    newFolderButton_ = makeIconButton(header);
    newFolderButton_->setObjectName(QStringLiteral("newFolderButton"));
    connect(newFolderButton_, &QToolButton::clicked, this, [this] { beginNewFolder(); });
    row->addWidget(newFolderButton_);

    uploadButton_ = new QPushButton(header);
    uploadButton_->setObjectName(QStringLiteral("uploadButton"));
    uploadButton_->setIconSize({13, 13});
    styleProminentButton(*uploadButton_);
    connect(uploadButton_, &QPushButton::clicked, this, [this] { showImporter(); });
    row->addWidget(uploadButton_);
    return header;
}

// Sets the texts in the current language and draws the icons in the current palette's text colour,
// so it serves a palette change as well as a language change. Each tooltip doubles as the
// accessible name, because the icon buttons carry no text.
void NerimRemoteFilesView::retranslateToolbar() {
    const auto& texts = context_.localization;
    auto& symbols = context_.symbols;
    const auto iconColor = palette().color(QPalette::WindowText);
    upButton_->setIcon(symbols.icon("chevron.left", iconColor, toolbarIconSize));
    upButton_->setToolTip(QString::fromStdString(texts.text("上一级")));
    upButton_->setAccessibleName(upButton_->toolTip());
    refreshButton_->setIcon(symbols.icon("arrow.clockwise", iconColor, toolbarIconSize));
    refreshButton_->setToolTip(QString::fromStdString(texts.text("刷新")));
    refreshButton_->setAccessibleName(refreshButton_->toolTip());
    newFolderButton_->setIcon(symbols.icon("folder.badge.plus", iconColor, toolbarIconSize));
    newFolderButton_->setToolTip(QString::fromStdString(texts.text("新建文件夹")));
    newFolderButton_->setAccessibleName(newFolderButton_->toolTip());
    uploadButton_->setIcon(symbols.icon("square.and.arrow.up", Qt::white, 13));
    uploadButton_->setToolTip(QString::fromStdString(texts.text("上传")));
    uploadButton_->setAccessibleName(uploadButton_->toolTip());
    // Comes last because the label is copied from the tooltip: this puts the new language's word
    // on the button, if the label is shown, and measures the button again.
    showUploadLabel(uploadLabelShown_);
}

void NerimRemoteFilesView::showUploadLabel(bool shown) {
    uploadLabelShown_ = shown;
    // The trail gives way first: the button keeps what it shows.
    uploadButton_->setText(shown ? uploadButton_->toolTip() : QString());
    uploadButton_->setMinimumWidth(0);
    // Measured after the text has changed, since the hint depends on it; in the other order the
    // button would keep the width of its former state.
    uploadButton_->setMinimumWidth(uploadButton_->sizeHint().width());
    // Without its label the row is tight: closer controls leave the trail more.
    auto* row = uploadButton_->parentWidget()->layout();
    // compactToolbarGain() counts on these differences, 10 - 4 = 6 for a gap and 14 - 8 = 6 for a
    // margin. Change both places together.
    row->setSpacing(shown ? 10 : 4);
    row->setContentsMargins(shown ? 14 : 8, 0, shown ? 14 : 8, 0);
}

// Tells how much width the trail would lose if the label came back. Call it only while the label
// is hidden: it measures the bare button, sets the label for a moment, measures again and clears
// it. Hints of 30 and 62 give 62 - 30 + 24 + 12 = 68.
int NerimRemoteFilesView::compactToolbarGain() {
    const int iconOnly = uploadButton_->sizeHint().width();
    uploadButton_->setText(uploadButton_->toolTip());
    const int labelled = uploadButton_->sizeHint().width();
    uploadButton_->setText({});
    // The label, and 6 points of each of the four gaps and both margins.
    return labelled - iconOnly + 4 * 6 + 2 * 6;
}

// Replaces the trail's widgets when the model's locations differ from those last shown. The model
// must hold at least one location by then, as the last one supplies the area's tooltip.
void NerimRemoteFilesView::rebuildBreadcrumbs() {
    const auto& locations = model_->locations();
    std::vector<std::string> paths;
    paths.reserve(locations.size());
    for (const auto& location : locations) {
        // Title and path go into one key, so a changed title rebuilds the trail even when the path
        // stays the same.
        paths.push_back(location.path + '\n' + location.title);
    }
    // An unchanged trail keeps its buttons, and with them keyboard focus and scroll position. It
    // also keeps their colours, which are read only further down.
    if (paths == shownBreadcrumbs_) {
        return;
    }
    shownBreadcrumbs_ = paths;
    // takeAt() hands over the layout item but not the widget, which still belongs to the trail, so
    // both are deleted. The closing stretch has no widget, and deleting null does nothing.
    while (auto* item = breadcrumbRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto secondary = nerimSecondaryColor(palette());
    auto tertiary = secondary;
    tertiary.setAlphaF(secondary.alphaF() * 0.6f);
    for (std::size_t index = 0; index < locations.size(); ++index) {
        const auto& location = locations[index];
        auto* trail = breadcrumbRow_->parentWidget();
        // The chevron stands before a location, and the test is against the first path, so the
        // trail does not begin with one.
        if (location.path != locations.front().path) {
            auto* chevron = new QLabel(trail); // owned by the trail
            chevron->setPixmap(context_.symbols.pixmap("chevron.right", tertiary,
                                                       pixelSize(NerimTextStyle::caption2),
                                                       devicePixelRatioF()));
            breadcrumbRow_->addWidget(chevron, 0, Qt::AlignVCenter);
        }
        // With a single location, 0 + 1 == 1 makes the first crumb the current one as well.
        const bool current = index + 1 == locations.size();
        auto* button = new QPushButton(remoteNameForDisplay(location.title), trail);
        button->setProperty(fullTitleProperty, button->text());
        button->setToolTip(remoteNameForDisplay(decodeUTF8Lossy(location.path)));
        button->setFlat(true);
        button->setObjectName(QStringLiteral("breadcrumb"));
        QFont font = button->font();
        font.setPixelSize(13);
        font.setWeight(current ? QFont::DemiBold : QFont::Normal);
        button->setFont(font);
        auto buttonPalette = button->palette();
        buttonPalette.setColor(QPalette::ButtonText,
                               current ? palette().color(QPalette::WindowText) : secondary);
        button->setPalette(buttonPalette);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0px; }"));
        // The handler holds its own copy of the location, because the model's list may have
        // changed by the time of the click.
        connect(button, &QPushButton::clicked, this, [this, location] { model_->goTo(location); });
        breadcrumbRow_->addWidget(button, 0, Qt::AlignVCenter);
    }
    // Takes up the spare width, so a short trail stays at the left instead of spreading out.
    breadcrumbRow_->addStretch(1);
    breadcrumbArea_->setToolTip(remoteNameForDisplay(decodeUTF8Lossy(locations.back().path)));
    fitBreadcrumbs();
}

void NerimRemoteFilesView::scheduleBreadcrumbFit() {
    nerimQueueOnce(this, breadcrumbFitQueued_, [this] { fitBreadcrumbs(); });
}

// Fits the current folder's name to the viewport. If the upload label has to change first, the
// pass stops there and a queued one goes on, because the width read here is out of date as soon as
// the row's layout changes.
void NerimRemoteFilesView::fitBreadcrumbs() {
    const auto buttons = breadcrumbButtons();
    if (buttons.empty()) {
        return;
    }
    // The trail keeps its end in view: the folders before the current one scroll away to the
    // left first, then the current name itself gives way from its start.
    auto* current = buttons.back();
    const auto full = current->property(fullTitleProperty).toString();
    const int room = breadcrumbArea_->viewport()->width();
    const QFontMetrics metrics(current->font());
    // Too narrow a sidebar for a readable name beside the upload button's label: the button
    // shows its symbol alone until the label fits again.
    const int readable = metrics.horizontalAdvance(QStringLiteral("…nnnn"));
    if (uploadLabelShown_ && room < readable) {
        showUploadLabel(false);
        scheduleBreadcrumbFit(); // once the row has its new widths
        return;
    }
    if (!uploadLabelShown_) {
        // Asks whether the name would still be readable after the label took its width back, which
        // keeps the two states from alternating. With readable 40 and a gain of 68, the label goes
        // at a room of 39; the room grows to 107, and the label returns only at 108.
        if (room - compactToolbarGain() >= readable) {
            showUploadLabel(true);
            scheduleBreadcrumbFit();
            return;
        }
    }
    // Starts from the stored name, not the shown text, so a widened sidebar brings back what was
    // cut.
    current->setText(metrics.horizontalAdvance(full) <= room
                         ? full
                         : metrics.elidedText(full, Qt::ElideLeft, std::max(room, 1)));
    auto* bar = breadcrumbArea_->horizontalScrollBar();
    bar->setValue(bar->maximum());
}

// Returns the crumbs in trail order. The cast drops the chevrons, which are labels, and the
// stretch, which has no widget. fitBreadcrumbs() relies on the last one being the current folder.
std::vector<QPushButton*> NerimRemoteFilesView::breadcrumbButtons() const {
    std::vector<QPushButton*> buttons;
    for (int index = 0; index < breadcrumbRow_->count(); ++index) {
        if (auto* button = qobject_cast<QPushButton*>(breadcrumbRow_->itemAt(index)->widget())) {
            buttons.push_back(button);
        }
    }
    return buttons;
}

void NerimRemoteFilesView::updateToolbarStates() {
    const bool transferring = model_->transfer().has_value();
    // With one location there is no parent to go up to. A running transfer disables all four
    // buttons, while loading alone blocks only refresh.
    upButton_->setEnabled(model_->locations().size() > 1 && !transferring);
    refreshButton_->setEnabled(!model_->loading() && !transferring);
    newFolderButton_->setEnabled(!transferring);
    uploadButton_->setEnabled(!transferring);
}

// The coroutine works on its own copies of model_ and workspace_ and does not reach through the
// view. The Git status is asked for after the directories are done, and not at all if that step
// throws.
void NerimRemoteFilesView::refreshAll() {
    spawn([model = model_, workspace = workspace_]() -> asio::awaitable<void> {
        co_await model->refreshLoadedDirectories(workspace);
        co_await model->refreshGitStatus(workspace);
    });
}

} // namespace nerim
