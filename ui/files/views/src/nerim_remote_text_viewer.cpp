/*
 * Shows the text of one remote file as a stack of pages, with the code page in front whenever a
 * document exists. Data comes from an observed file state: its changes queue a refresh, which
 * rereads the whole state, picks the page and hands the document to the code view. Showing the
 * widget pins the path in the cache and starts a load; hiding or destroying it flushes the pending
 * line report, stops the load and unpins. While pinned, a change of the file's generation starts a
 * new load. The top line is restored once, with the first document, and only later scrolling is
 * reported.
 */
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <ui/files/views/nerim_remote_code_view.h>
#include <ui/files/views/nerim_remote_text_viewer.h>
#include <ui/files/views/remote_text_file_names.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_queue_once.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>

#include "nerim_code_badge.h"
#include "top_line_reports.h"

namespace nerim {
namespace {

constexpr int badgeMargin = 8;
constexpr int unavailableIconSize = 40;

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

// A plain child widget shows its parent through unless it fills itself, so setting the Window
// colour has no effect without the auto-fill flag.
void paintBackground(QWidget& widget) {
    auto palette = widget.palette();
    palette.setColor(QPalette::Window, NerimPalette::terminalBackdrop());
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace

// The language and the top line are read from inputs_, not from the moved-from parameter, so
// inputs_ must be declared ahead of both members.
NerimRemoteTextViewer::NerimRemoteTextViewer(NerimRemoteTextViewerContext context,
                                             NerimRemoteTextViewerInputs inputs, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), inputs_(std::move(inputs)),
      language_(syntaxLanguageForFileName(remoteFileNameFromPath(inputs_.fileState.path))),
      topVisibleLine_(inputs_.fileState.topVisibleLine) {
    // The surface is dark in either look: its texts take the dark palette's colours.
    setPalette(nerimDarkPalette());
    paintBackground(*this);
    pages_ = new QStackedWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);

    auto* codePage = new QWidget(pages_);
    auto* overlay = new QGridLayout(codePage);
    overlay->setContentsMargins(0, 0, 0, 0);
    code_ = new NerimRemoteCodeView(context_.mainExecutor, context_.blockingPool, codePage);
    badge_ = new NerimCodeBadge(context_.symbols, codePage);
    // The badge shares the code view's cell, over its top trailing corner.
    overlay->addWidget(code_, 0, 0);
    auto* badgeCorner = new QVBoxLayout;
    badgeCorner->setContentsMargins(badgeMargin, badgeMargin, badgeMargin, badgeMargin);
    badgeCorner->addWidget(badge_, 0, Qt::AlignTop | Qt::AlignRight);
    overlay->addLayout(badgeCorner, 0, 0, Qt::AlignTop | Qt::AlignRight);
    // Siblings in one cell overlap, and the raised one paints on top whatever order the two were
    // created in.
    badge_->raise();

    // The order of these four calls must match the values of Page: refresh() and page() cast
    // between the enum and the stack's index.
    pages_->addWidget(codePage);
    pages_->addWidget(makeCenteredBusy(openingLabel_));
    pages_->addWidget(makeUnavailable());
    pages_->addWidget(makeCenteredBusy(preparingLabel_));
    // Needs the labels, buttons and badge created above, since it writes to them without a null
    // check.
    retranslate();
    if (context_.languageFollower != nullptr) {
        context_.languageFollower->follow(*this, [this] { retranslate(); });
    }
    // Runs after the last page is added, so that each page in the stack gets the backdrop.
    for (int i = 0; i < pages_->count(); ++i) {
        paintBackground(*pages_->widget(i));
    }

    const auto path = inputs_.fileState.path;
    // The callback holds its own copies of the store function, project and path and doesn't
    // capture the viewer. An empty store function means that positions are not kept.
    reports_ = new NerimTopLineReports(
        inputs_.fileState.topVisibleLine,
        [store = inputs_.storeTopLine, project = inputs_.projectID, path](std::int64_t line) {
            if (store) {
                store(project, path, line);
            }
        },
        this);
    // The latest line is remembered on each call, but goes to reports_ only once refresh() has
    // restored the saved position.
    code_->setTopLineChanged([this](std::size_t line) {
        topVisibleLine_ = static_cast<std::int64_t>(line);
        // The restored position is the initial value, not a change.
        if (restored_) {
            reports_->changed(*topVisibleLine_);
        }
    });

    auto& file = *inputs_.file;
    // The four observers share one handler, because refresh() reads the whole state again and
    // needn't know which part changed.
    for (auto* observers : {&file.documentObservers(), &file.isLoadingObservers(),
                            &file.errorMessageObservers(), &file.generationObservers()}) {
        subscriptions_.push_back(observers->observe([this] { scheduleRefresh(); }));
    }
    // Called directly, so the right page is chosen from the present state without waiting for a
    // first change.
    refresh();
}

// Covers a viewer destroyed without a hide event. After a hide, the flags checked in release() and
// stopLoad() keep the unpin and the cancel from happening twice.
NerimRemoteTextViewer::~NerimRemoteTextViewer() {
    release();
}

// The label is handed back through the reference, so that the caller's member points at it and
// retranslate() can set its text.
QWidget* NerimRemoteTextViewer::makeCenteredBusy(QLabel*& label) {
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* busy = new QProgressBar(page);
    // An equal minimum and maximum make a progress bar show endless activity instead of a
    // percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(120, 6);
    layout->addWidget(busy, 0, Qt::AlignHCenter);
    label = new QLabel(page);
    label->setFont(nerimFont(NerimTextStyle::callout));
    label->setPalette(palette());
    auto labelPalette = label->palette();
    labelPalette.setColor(QPalette::WindowText, nerimSecondaryColor(label->palette()));
    label->setPalette(labelPalette);
    layout->addSpacing(8);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

QWidget* NerimRemoteTextViewer::makeUnavailable() {
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* icon = new QLabel(page);
    icon->setPixmap(context_.symbols.pixmap("doc.text.magnifyingglass",
                                            nerimSecondaryColor(palette()), unavailableIconSize,
                                            devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    unavailableTitle_ = new QLabel(page);
    unavailableTitle_->setFont(nerimFont(NerimTextStyle::title3));
    layout->addWidget(unavailableTitle_, 0, Qt::AlignHCenter);
    errorLabel_ = new QLabel(page);
    errorLabel_->setFont(nerimFont(NerimTextStyle::callout));
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignHCenter);
    // Plain text keeps characters such as < in an error message from being read as markup.
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->setMaximumWidth(420);
    auto errorPalette = errorLabel_->palette();
    errorPalette.setColor(QPalette::WindowText, nerimSecondaryColor(errorPalette));
    errorLabel_->setPalette(errorPalette);
    // Not an aligned item, which gets one line's height whatever the wrapped message needs:
    // a row whose even stretches centre the message once it has its widest.
    auto* errorRow = new QHBoxLayout;
    errorRow->addStretch(1);
    // The large stretch lets the label take nearly the whole row up to its maximum of 420. In a
    // row 620 wide, the 200 left over is shared by the two sides, about 100 each.
    errorRow->addWidget(errorLabel_, 1000);
    errorRow->addStretch(1);
    layout->addLayout(errorRow);
    layout->addSpacing(14);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    retryButton_ = new QPushButton(page);
    previewButton_ = new QPushButton(page);
    retryButton_->setDefault(true);
    buttons->addWidget(retryButton_);
    buttons->addWidget(previewButton_);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
    connect(retryButton_, &QPushButton::clicked, this, [this] { retry(); });
    // The preview function is optional; with none set, the click does nothing.
    connect(previewButton_, &QPushButton::clicked, this, [this] {
        if (inputs_.preview) {
            inputs_.preview();
        }
    });
    return page;
}

// Runs at construction and again from the language follower, if there is one. The error text is
// not set here, because it comes from the file state in refresh().
void NerimRemoteTextViewer::retranslate() {
    const auto& texts = context_.localization;
    openingLabel_->setText(qText(texts.text("正在打开文件…")));
    preparingLabel_->setText(qText(texts.text("正在准备文件…")));
    unavailableTitle_->setText(qText(texts.text("无法显示文件")));
    retryButton_->setText(qText(texts.text("重试")));
    previewButton_->setText(qText(texts.text("使用系统预览")));
    badge_->setCachedText(texts.text("显示缓存内容"));
}

NerimRemoteTextViewer::Page NerimRemoteTextViewer::page() const {
    return static_cast<Page>(pages_->currentIndex());
}

QWidget& NerimRemoteTextViewer::badge() const {
    return *badge_;
}

void NerimRemoteTextViewer::scheduleRefresh() {
    nerimQueueOnce(this, refreshQueued_, [this] { refresh(); });
}

// A document outranks loading, and loading outranks an error. With a document, the other two only
// change the badge: a file whose reload failed stays readable under a cached badge that carries
// the message. With none of the three, the preparing page stays up.
void NerimRemoteTextViewer::refresh() {
    const auto& file = *inputs_.file;
    Page shown = Page::preparing;
    if (const auto& document = file.document()) {
        shown = Page::code;
        code_->setDocument(inputs_.file, *document, language_);
        if (!restored_) {
            // Only the first document scrolls to the saved line; later ones leave the position to
            // the code view. A missing or negative line counts as 0, so -3 gives 0 and 120 stays
            // 120.
            code_->scrollToLine(
                static_cast<std::size_t>(std::max<std::int64_t>(0, topVisibleLine_.value_or(0))));
            // Set after the scroll, so a top line change signalled during the scroll is not
            // reported as the user's.
            restored_ = true;
        }
        if (file.isLoading()) {
            badge_->present(NerimCodeBadge::Mode::busy);
        } else if (const auto& error = file.errorMessage()) {
            badge_->present(NerimCodeBadge::Mode::cached, *error);
        } else {
            badge_->present(NerimCodeBadge::Mode::hidden);
        }
    } else if (file.isLoading()) {
        shown = Page::opening;
    } else if (const auto& error = file.errorMessage()) {
        shown = Page::unavailable;
        errorLabel_->setText(qText(*error));
    }
    pages_->setCurrentIndex(static_cast<int>(shown));
    // An unpinned viewer ignores the new generation, as showEvent() starts a load anyway. When
    // pinned, an empty loadedGeneration_ also counts as different.
    if (pinned_ && loadedGeneration_ != file.generation()) {
        startLoad();
    }
}

void NerimRemoteTextViewer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. hideEvent() ignores them too, so the pin lasts through that, and the check of
    // pinned_ keeps pins and unpins paired.
    if (event->spontaneous() || pinned_) {
        return;
    }
    inputs_.cache->pin(inputs_.fileState.path);
    pinned_ = true;
    startLoad();
}

void NerimRemoteTextViewer::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        release();
    }
}

// The line report goes out first, while reports_ still exists even when the destructor is the
// caller. Once pinned_ is false, a refresh that is still queued can't start another load.
void NerimRemoteTextViewer::release() {
    reports_->flush();
    stopLoad();
    if (pinned_) {
        pinned_ = false;
        inputs_.cache->unpin(inputs_.fileState.path);
    }
}

// A running load is cancelled before its replacement starts. The generation is recorded before the
// spawn, so refreshes caused by this load don't start it again unless the generation moves on.
void NerimRemoteTextViewer::startLoad() {
    stopLoad();
    loadedGeneration_ = inputs_.file->generation();
    load_ = Task<void>::spawn(context_.mainExecutor,
                              [cache = std::weak_ptr(inputs_.cache), workspace = inputs_.workspace,
                               path = inputs_.fileState.path]() -> asio::awaitable<void> {
                                  if (auto texts = cache.lock()) {
                                      co_await texts->load(path, workspace, false);
                                  }
                              });
}

// loadedGeneration_ doubles as the mark that a load was started, so without one there is nothing
// to cancel. Resetting it makes a repeated call harmless.
void NerimRemoteTextViewer::stopLoad() {
    if (loadedGeneration_) {
        load_.cancel();
        loadedGeneration_.reset();
    }
}

void NerimRemoteTextViewer::retry() {
    // Not tied to the viewer: the forced load runs to its end even if the viewer goes away.
    Task<void>::spawn(context_.mainExecutor,
                      [cache = inputs_.cache, workspace = inputs_.workspace,
                       path = inputs_.fileState.path]() -> asio::awaitable<void> {
                          try {
                              // The path is invalidated before the forced load. Unlike in
                              // startLoad(), the captured pointer is a strong one, so the cache
                              // lives as long as this task needs it.
                              cache->invalidatePath(path);
                              co_await cache->load(path, workspace, true);
                          } catch (const std::exception&) {
                              // A load reports through the path's state.
                          }
                      });
}

} // namespace nerim
