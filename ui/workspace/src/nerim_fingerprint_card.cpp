/*
 * Lays out a fingerprint card and runs its copy button. The constructor splits the fingerprint
 * into an optional prefix line and a fitted value, while fingerprint_ keeps the full string for
 * the clipboard. A press goes through copyFingerprint() to setCopied(), which redraws the button
 * through showCopyState(), and starts a detached coroutine that resets the mark later. That
 * coroutine can outlive the card, so it checks a QPointer before touching it.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <core/platform/cancellation.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/workspace/nerim_fingerprint_card.h>

#include "fitted_fingerprint_label.h"
#include "sheet_drawing.h"

namespace nerim {
namespace {

constexpr std::string_view certificatePrefix = "SHA256:";
constexpr auto copiedDuration = std::chrono::milliseconds(1500);

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Clears the copied mark once the deadline has passed, or at once when the wait is cut off.
// The card may be gone by then.
asio::awaitable<void> clearCopiedAt(QPointer<QWidget> card, const ContinuousClock* clock,
                                    ContinuousInstant deadline, std::function<void()> clear) {
    try {
        co_await clock->sleepUntil(deadline);
    } catch (const CancellationError&) {
    }
    // clear holds a bare pointer to the card, so this test has to come first; no suspension lies
    // between it and the call.
    if (card) {
        clear();
    }
}

} // namespace

NerimFingerprintCard::NerimFingerprintCard(const NerimSheetContext& context, std::string title,
                                           std::string fingerprint, QColor color, QWidget* parent)
    : QWidget(parent), context_(context), fingerprint_(std::move(fingerprint)), color_(color) {
    auto* panel = new sheet::RoundedPanel(13, nerimWithOpacity(color, 0.075),
                                          nerimWithOpacity(color, 0.19), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);

    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(15, 15, 15, 15);
    stack->setSpacing(10);

    auto* heading = new QHBoxLayout();
    heading->setSpacing(8);
    // Stored in upper case, so shownTitle() returns the changed text rather than the title passed
    // in.
    titleLabel_ = sheet::textLabel(
        qt(title).toUpper(), sheet::weighted(nerimFont(NerimTextStyle::caption2), QFont::Bold),
        color, panel);
    heading->addWidget(titleLabel_);
    heading->addStretch(1);

    copyButton_ = new QToolButton(panel);
    copyButton_->setAutoRaise(true);
    copyButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copyButton_->setFont(sheet::weighted(nerimFont(NerimTextStyle::caption), QFont::DemiBold));
    copyButton_->setIconSize(QSize(11, 11));
    copyButton_->setCursor(Qt::PointingHandCursor);
    QObject::connect(copyButton_, &QToolButton::clicked, this, [this] { copyFingerprint(); });
    heading->addWidget(copyButton_);
    stack->addLayout(heading);

    const QFont valueFont = sheet::monospaceFont(13, QFont::Medium);
    QString value = qt(fingerprint_);
    // The match is case-sensitive and at the start: "SHA256:abc" shows as "SHA256:" above "abc",
    // and text without the prefix stays whole in the value label.
    const bool prefixed = fingerprint_.starts_with(certificatePrefix);
    if (prefixed) {
        prefixLabel_ = new QLabel(
            QString::fromLatin1(certificatePrefix.data(), qsizetype(certificatePrefix.size())),
            panel);
        prefixLabel_->setTextFormat(Qt::PlainText);
        prefixLabel_->setFont(sheet::monospaceFont(12, QFont::DemiBold));
        auto prefixPalette = prefixLabel_->palette();
        prefixPalette.setColor(QPalette::WindowText, nerimSecondaryColor(prefixPalette));
        prefixLabel_->setPalette(prefixPalette);
        prefixLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value = value.mid(qsizetype(certificatePrefix.size()));
    }
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    if (prefixLabel_ != nullptr) {
        column->addWidget(prefixLabel_);
    }
    // With the prefix on its own line the value gets one line and may shrink from 13 to 9 pixels;
    // without it, two lines and no less than 10.
    valueLabel_ = new sheet::FittedFingerprintLabel(value, valueFont, prefixed ? 0.66 : 0.72,
                                                    prefixed ? 1 : 2, panel);
    column->addWidget(valueLabel_);
    stack->addLayout(column);
    showCopyState();
}

QString NerimFingerprintCard::shownTitle() const {
    return titleLabel_->text();
}

QLabel& NerimFingerprintCard::fingerprintLabel() const {
    return *valueLabel_;
}

void NerimFingerprintCard::copyFingerprint() {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Takes the stored string, not the labels, whose text lacks the prefix and may hold an
    // inserted line break.
    clipboard->setText(qt(fingerprint_));
    setCopied(true);
    // Fetched now, since the coroutine may run on after the card, and context_ with it, has gone.
    const ContinuousClock* clock = &context_.clock;
    std::function<void()> clear = [this] { setCopied(false); };
    // The deadline is fixed at the press. Presses at 0 s and 1 s give deadlines of 1.5 s and 2.5
    // s; the mark goes at 1.5 s, and the later reset changes nothing unless another press has set
    // the mark again.
    asio::co_spawn(asio::any_io_executor(context_.gui),
                   clearCopiedAt(QPointer<QWidget>(this), clock, clock->now() + copiedDuration,
                                 std::move(clear)),
                   asio::detached);
}

void NerimFingerprintCard::setCopied(bool copied) {
    copied_ = copied;
    showCopyState();
}

// Rebuilds text, icon and style from copied_, so a change to the flag must be followed by this
// call.
void NerimFingerprintCard::showCopyState() {
    const QColor color = copied_ ? NerimPalette::live() : nerimSecondaryColor(palette());
    copyButton_->setText(
        qt(copied_ ? context_.localization.text("已复制") : context_.localization.text("复制")));
    copyButton_->setIcon(context_.symbols.icon(copied_ ? "checkmark" : "doc.on.doc", color, 11));
    // Plain: no bezel, only the label; a focus frame for keyboard users.
    copyButton_->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid transparent; background: transparent; "
                       "padding: 1px 2px; color: %1; }"
                       "QToolButton:focus { border-color: %2; border-radius: 4px; }")
            .arg(color.name(), palette().color(QPalette::Highlight).name()));
}

} // namespace nerim
