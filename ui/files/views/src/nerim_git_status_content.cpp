/*
 * Lays out one row of symbol, summary, ahead and behind counts and number of changes, and refills
 * it from a repository status or an error. The constructor builds the widgets once; present then
 * only changes texts, pixmaps, colours and visibility, so it can be called again for each new
 * status. The given colour reaches labels through their palettes and symbols through freshly drawn
 * pixmaps.
 */
#include "nerim_git_status_content.h"

#include <QHBoxLayout>
#include <QLabel>

#include <ui/shared/elided_label.h>

namespace nerim {
namespace {

// Changes a copy of the widget's own palette, so the other colour roles stay as they were.
void setColor(QWidget& widget, const QColor& color) {
    auto palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

} // namespace

NerimGitStatusContent::NerimGitStatusContent(const NerimLocalization& localization,
                                             NerimSymbols& symbols, QWidget* parent)
    : QWidget(parent), localization_(localization), symbols_(symbols) {
    setObjectName(QStringLiteral("gitStatusContent"));
    auto* row = new QHBoxLayout(this); // owned by the widget
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    symbol_ = new QLabel(this);
    symbol_->setObjectName(QStringLiteral("gitSymbol"));
    row->addWidget(symbol_);
    summary_ = new ElidedLabel(this, Qt::ElideRight);
    summary_->setObjectName(QStringLiteral("gitSummary"));
    // As wide as its text when there is room (see present), eliding when there is not; the
    // spacer after the counts takes what is left.
    constexpr auto expandingIgnored =
        QSizePolicy::Policy(QSizePolicy::Ignored | QSizePolicy::ExpandFlag);
    summary_->setSizePolicy(expandingIgnored, QSizePolicy::Preferred);
    // The stretch of 1000 against the spacer's 1 gives the summary nearly all spare width until it
    // reaches the maximum set by setSummary; the spacer then takes the rest and keeps the changes
    // at the right edge.
    row->addWidget(summary_, 1000);
    ahead_ = makeCount(aheadIcon_, aheadCount_);
    ahead_->setObjectName(QStringLiteral("gitAhead"));
    row->addWidget(ahead_);
    behind_ = makeCount(behindIcon_, behindCount_);
    behind_->setObjectName(QStringLiteral("gitBehind"));
    row->addWidget(behind_);
    row->addStretch(1);
    changes_ = new QLabel(this);
    changes_->setObjectName(QStringLiteral("gitChanges"));
    row->addWidget(changes_);
}

// Puts an icon and a number in one container and hands both labels back through the references, so
// that hiding the container removes the pair together.
QWidget* NerimGitStatusContent::makeCount(QLabel*& icon, QLabel*& count) {
    auto* label = new QWidget(this); // owned by the content
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    icon = new QLabel(label);
    count = new QLabel(label);
    row->addWidget(icon);
    row->addWidget(count);
    return label;
}

void NerimGitStatusContent::paintSymbol(QLabel& label, std::string_view name, int size,
                                        const QColor& color) {
    label.setPixmap(symbols_.pixmap(name, color, size, devicePixelRatioF()));
}

// The maximum width stops the summary from growing past its text, which would push the counts away
// from it. The extra pixel keeps a text that just fits from being elided.
void NerimGitStatusContent::setSummary(const QString& text) {
    summary_->setFullText(text);
    summary_->setToolTip(text);
    summary_->setMaximumWidth(summary_->fontMetrics().horizontalAdvance(text) + 1);
}

// The status decides the texts and the error decides the symbol: with both given, the row shows
// the branch beside the warning triangle. With neither, the branch symbol stands beside an empty
// summary.
void NerimGitStatusContent::present(const std::optional<NerimGitRepositoryStatus>& status,
                                    const std::optional<std::string>& error, const QColor& color) {
    for (auto* widget :
         std::initializer_list<QWidget*>{summary_, aheadCount_, behindCount_, changes_}) {
        setColor(*widget, color);
    }
    symbolName_ = error ? "exclamationmark.triangle" : "arrow.triangle.branch";
    const int symbolSize = fontMetrics().height();
    paintSymbol(*symbol_, symbolName_, symbolSize, color);
    if (status) {
        setSummary(QString::fromStdString(status->isDetached ? "Detached HEAD" : status->branch));
        paintSymbol(*aheadIcon_, "arrow.up", symbolSize, color);
        paintSymbol(*behindIcon_, "arrow.down", symbolSize, color);
        aheadCount_->setText(QString::number(status->ahead));
        behindCount_->setText(QString::number(status->behind));
        // A count of zero hides its icon and number together.
        ahead_->setVisible(status->ahead > 0);
        behind_->setVisible(status->behind > 0);
        changes_->setText(QString::fromStdString(
            localization_.format("%lld 个更改", {static_cast<long long>(status->files.size())})));
        changes_->setVisible(true);
        return;
    }
    // The error's text, spread over the row as the branch summary would be.
    setSummary(error ? QString::fromStdString(*error) : QString());
    ahead_->setVisible(false);
    behind_->setVisible(false);
    changes_->setVisible(false);
}

} // namespace nerim
