// Links under the pointer: the link key (Ctrl), the highlight, the reported link, the URL
// preview label, pointer tracking, and opening a link text.
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QThreadPool>

#include <terminal/view/terminal_view.h>
#include <terminal/view/terminal_view_pointer.h>

namespace brisel {
namespace {

/// The text as a path, "~" and "~/..." standing for the home folder.
QString expandTilde(const QString& path) {
    // With /home/u as home, "~/docs" becomes "/home/u/docs", the slash being kept by mid(1). A
    // form such as "~name/docs" is returned unchanged.
    if (path == QStringLiteral("~")) {
        return QDir::homePath();
    }
    if (path.startsWith(QStringLiteral("~/"))) {
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

/// The existing file the path names, also with a ":line" or ":line:column" suffix dropped.
std::optional<QString> existingFile(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // The full text is tried first, so a file whose name really ends in ":12" wins over one
    // without the suffix.
    if (QFileInfo::exists(path)) {
        return path;
    }
    // Anchored at the end and matched from the left, so "main.cpp:12:5" matches at offset 8 and
    // leaves "main.cpp".
    static const QRegularExpression lineSuffix(QStringLiteral(":[0-9]+(?::[0-9]+)?$"));
    const QRegularExpressionMatch match = lineSuffix.match(path);
    if (match.hasMatch()) {
        QString file = path.left(match.capturedStart());
        if (!file.isEmpty() && QFileInfo::exists(file)) {
            return file;
        }
    }
    return std::nullopt;
}

/// Terminal output chooses link texts (an OSC 8 link may show one text and name another):
/// only web and mail links open as they are.
bool isWebOrMailLink(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https") ||
           scheme == QStringLiteral("mailto");
}

} // namespace

std::function<void(const QUrl&)> TerminalView::defaultLinkOpener() {
    return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

// Drops the fields that ask a mail program to attach a file, as the link text comes from terminal
// output. "subject=Hi&attach=x&body=Yo" becomes "subject=Hi&body=Yo"; other schemes pass through
// unchanged.
QUrl TerminalView::withoutMailAttachments(const QUrl& url) {
    if (url.scheme().toLower() != QStringLiteral("mailto") || !url.hasQuery()) {
        return url;
    }
    QStringList kept;
    // Split while still encoded, so an escaped "%26" inside a value does not count as a separator.
    for (const QString& field : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
        // The key is decoded, trimmed and lowercased before the comparison, so "%61ttach" and
        // "Attach" are dropped too.
        const QString key =
            QUrl::fromPercentEncoding(field.section(QLatin1Char('='), 0, 0).toUtf8())
                .trimmed()
                .toLower();
        if (key != QStringLiteral("attach") && key != QStringLiteral("attachment")) {
            kept.append(field);
        }
    }
    QUrl stripped = url;
    // A null string removes the query together with its question mark; an empty one would leave
    // the mark behind.
    stripped.setQuery(kept.isEmpty() ? QString() : kept.join(QLatin1Char('&')));
    return stripped;
}

// Decides from the text alone, without touching the file system, unlike linkTarget.
std::optional<QUrl> TerminalView::webOrMailLinkTarget(const std::string& link) {
    QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    if (isWebOrMailLink(url)) {
        return withoutMailAttachments(url);
    }
    return std::nullopt;
}

// Resolves web and mail links as they are and anything else to an existing file, or to nothing. It
// may wait on the file system, which is why openLink runs it on a pool thread for such texts.
std::optional<QUrl> TerminalView::linkTarget(const std::string& link) {
    const QString text = QString::fromStdString(link);
    const QUrl url(text, QUrl::StrictMode);
    if (isWebOrMailLink(url)) {
        return withoutMailAttachments(url);
    }
    const bool fileUrl = url.isValid() && url.scheme().toLower() == QStringLiteral("file");
    // A line suffix only helps to find the file: "~/notes.txt:12" resolves to notes.txt in the
    // home folder and the 12 is lost. A relative path is looked up from the process's current
    // directory.
    if (const auto file = existingFile(fileUrl ? url.toLocalFile() : expandTilde(text))) {
        return QUrl::fromLocalFile(QFileInfo(*file).absoluteFilePath());
    }
    return std::nullopt;
}

// Calls the opener before returning for web and mail links, and later, through the event loop, for
// files. A text that names no existing file opens nothing.
void TerminalView::openLink(const std::string& link, std::function<void(const QUrl&)> open) {
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    if (isWebOrMailLink(url)) {
        open(withoutMailAttachments(url));
        return;
    }
    // A path may lie on a slow mount: look for it on a pool thread, open it back here.
    QThreadPool::globalInstance()->start([link, open = std::move(open)] {
        // The task holds copies of the text and the opener but not the view, which may be
        // destroyed before the lookup ends.
        if (const auto target = linkTarget(link)) {
            // The application object can be gone during shutdown; the result is then dropped.
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app, [open, url = *target] { open(url); }, Qt::QueuedConnection);
            }
        }
    });
}

void TerminalView::setLinkHighlightMode(LinkHighlightMode mode) {
    if (mode == linkHighlightMode_) {
        return;
    }
    // Stored before the pointer is told, because linkHighlightModeChanged reads the mode back from
    // the view.
    linkHighlightMode_ = mode;
    pointer_->linkHighlightModeChanged();
    terminal_->markScreenDirty();
    scheduleDisplay();
}

void TerminalView::mouseTrackingChanged() {
    // The emulator's construction reports its first mode before the view holds it.
    if (terminal_) {
        pointer_->mouseTrackingChanged();
    }
}

std::optional<std::vector<LinkMatch::RowRange>> TerminalView::linkHighlightRange() const {
    return pointer_->linkHighlightRange();
}

bool TerminalView::commandActive() const {
    return pointer_->commandActive();
}

std::optional<ViewSelection> TerminalView::activeSelection() const {
    if (!selection_->active()) {
        return std::nullopt;
    }
    return ViewSelection{selection_->start(), selection_->end()};
}

// --- The link key ---

void TerminalViewPointer::linkModifierChanged(bool held) {
    if (!held) {
        commandReleased();
        return;
    }
    commandActive_ = true;
    installTracking();
    // A key press brings no pointer position, so the current one is asked for; the link under a
    // resting pointer then reacts at once.
    const GridPosition at = gridPosition(view_.mapFromGlobal(QCursor::pos()).toPointF());
    showPreviewUnder(at);
    updateReportedLink(at.col, at.row);
    updateLinkHighlight(at.col, at.row, commandActive_);
    // In this mode the key affects links all over the screen, not just the one under the pointer,
    // so everything is redrawn.
    if (view_.linkHighlightMode_ == LinkHighlightMode::alwaysWithModifier) {
        markAllLinksDirty();
    }
}

void TerminalViewPointer::commandReleased() {
    if (!commandActive_) {
        return;
    }
    // Cleared before the tracking check, which would otherwise still see the key as held and keep
    // tracking on.
    commandActive_ = false;
    removeTrackingIfUnneeded();
    if (urlPreview_) {
        // The label is hidden now and deleted once control is back in the event loop. Resetting
        // the pointer makes the next preview build a new label.
        urlPreview_->deleteLater();
        urlPreview_->hide();
        urlPreview_ = nullptr;
    }
    lastReportedLink_.reset();
    // Plain hover highlighting does not depend on the key, so its range stays when the key is
    // released.
    if (view_.linkHighlightMode_ == LinkHighlightMode::hoverWithModifier) {
        setLinkHighlight(std::nullopt);
    } else if (view_.linkHighlightMode_ == LinkHighlightMode::alwaysWithModifier) {
        markAllLinksDirty();
    }
}

void TerminalViewPointer::markAllLinksDirty() {
    view_.terminal_->markScreenDirty();
    view_.scheduleDisplay();
}

// --- Tracking: pointer motion while something needs it ---

void TerminalViewPointer::installTracking() {
    if (!tracking_) {
        tracking_ = true;
        view_.setMouseTracking(true);
    }
}

void TerminalViewPointer::removeTrackingIfUnneeded() {
    // Any one of these needs keeps motion events coming: releasing the link key while the program
    // asks for all motion changes nothing.
    if (view_.terminal_->mouseMode() == MouseMode::anyEvent || commandActive_ ||
        view_.linkHighlightMode_ == LinkHighlightMode::hover) {
        return;
    }
    tracking_ = false;
    view_.setMouseTracking(false);
}

// Called when the program changes its mouse mode. Leaving the any-event mode turns tracking off
// only if neither the link key nor hover highlighting needs it.
void TerminalViewPointer::mouseTrackingChanged() {
    if (view_.terminal_->mouseMode() == MouseMode::anyEvent) {
        installTracking();
    } else {
        removeTrackingIfUnneeded();
    }
}

void TerminalViewPointer::linkHighlightModeChanged() {
    // Hover highlighting needs the motion of a pointer without buttons.
    if (view_.linkHighlightMode_ == LinkHighlightMode::hover) {
        installTracking();
    } else {
        removeTrackingIfUnneeded();
    }
}

// --- Highlight and reported link ---

void TerminalViewPointer::updateLinkHighlight(std::int64_t col, std::int64_t row,
                                              bool modifierHeld) {
    const LinkHighlightMode mode = view_.linkHighlightMode_;
    // Just the two hover modes keep a range for a single link; in the others an earlier range is
    // cleared.
    if (!(mode == LinkHighlightMode::hover ||
          (mode == LinkHighlightMode::hoverWithModifier && modifierHeld))) {
        setLinkHighlight(std::nullopt);
        return;
    }
    std::optional<std::vector<LinkMatch::RowRange>> range;
    if (const auto at = view_.terminal_->clampLookupPosition(col, row, LookupRow::buffer)) {
        // A link the program marked explicitly comes first; text that merely looks like a link is
        // searched for only when there is none.
        auto match = view_.terminal_->explicitLinkMatch(at->col, at->row);
        if (!match) {
            match = view_.terminal_->linkMatch(at->col, at->row);
        }
        if (match) {
            range = match->rowRanges;
        }
    }
    setLinkHighlight(std::move(range));
}

void TerminalViewPointer::setLinkHighlight(std::optional<std::vector<LinkMatch::RowRange>> range) {
    // Pointer motion within one link yields the same range and ends here without a repaint.
    if (range == linkHighlightRange_) {
        return;
    }
    // Both ranges are needed: the old rows have to lose their highlight and the new ones to gain
    // it.
    const auto before = std::exchange(linkHighlightRange_, std::move(range));
    view_.layout_->invalidateLinkHighlightRows(before, linkHighlightRange_,
                                               view_.terminal_->screen());
    view_.scheduleDisplay();
}

void TerminalViewPointer::updateReportedLink(std::int64_t col, std::int64_t row) {
    // With reporting off, nothing is looked up and the last link is forgotten. Detected links
    // count only in the implicit setting, explicit ones in each of the others.
    if (linkReporting_ == LinkReporting::none) {
        lastReportedLink_.reset();
        return;
    }
    std::optional<std::string> text;
    if (const auto at = view_.terminal_->clampLookupPosition(col, row, LookupRow::buffer)) {
        if (auto match = view_.terminal_->explicitLinkMatch(at->col, at->row)) {
            text = std::move(match->text);
        } else if (linkReporting_ == LinkReporting::implicit) {
            if (auto found = view_.terminal_->linkMatch(at->col, at->row)) {
                text = std::move(found->text);
            }
        }
    }
    // Assigned even when nothing was found, so moving off a link clears the report.
    lastReportedLink_ = std::move(text);
}

// --- URL preview ---

void TerminalViewPointer::showPreviewUnder(const GridPosition& at) {
    if (const auto payload =
            view_.layout_->hyperlinkPayload(at.col, BufferRow(at.row), view_.terminal_->screen())) {
        showLinkPreview(*payload);
    }
}

void TerminalViewPointer::showLinkPreview(const std::string& payload) {
    const auto target = parseHyperlinkPayload(payload);
    // A payload that does not parse leaves the preview as it was.
    if (!target) {
        return;
    }
    // Built on first use and reused for later links until commandReleased discards it, so the
    // colours are those in force when it was built.
    if (!urlPreview_) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the view
        urlPreview_ = new QLabel(&view_);
        // The target is the program's: shown as it is, never as markup with live links.
        urlPreview_->setTextFormat(Qt::PlainText);
        QFont font = QApplication::font();
        font.setPixelSize(12);
        urlPreview_->setFont(font);
        urlPreview_->setAutoFillBackground(true);
        urlPreview_->setContentsMargins(3, 1, 3, 1);
        // Inverse of the terminal's colours.
        QPalette palette = urlPreview_->palette();
        palette.setColor(QPalette::Window, view_.nativeForegroundColor());
        palette.setColor(QPalette::WindowText, view_.nativeBackgroundColor());
        urlPreview_->setPalette(palette);
    }
    urlPreview_->setText(QString::fromStdString(target->target));
    urlPreview_->adjustSize();
    // Placed after adjustSize because the new height sets the position: a label 18 high in a view
    // of 600 sits at y 582, in the bottom left corner.
    urlPreview_->move(0, view_.height() - urlPreview_->height());
    urlPreview_->show();
    // Puts the label above the view's other child widgets.
    urlPreview_->raise();
}

} // namespace brisel
