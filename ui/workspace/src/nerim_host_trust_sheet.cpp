/*
 * Builds the trust question as a scrolling column above a footer with two buttons, and turns the
 * user's answer into a task. The constructor sets the palette, then calls makeContent() and
 * makeFooter(), which read it and fill the members that the rest uses. Whether the request is a
 * certificate change decides wording, symbols, colours, minimum height and the fingerprint cards.
 * After that a press or reject() starts an action, while finish() closes without one; submitting_
 * keeps reject() from adding a second answer after a press.
 */
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/workspace/nerim_host_trust_sheet.h>

#include "sheet_drawing.h"
#include "sheet_task.h"

namespace nerim {
namespace {

constexpr int sheetWidth = 560;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The desktop's red for destructive actions on a dark surface.
QColor systemRed() {
    return QColor(255, 69, 58);
}

// The header's badge: a tinted circle with the symbol over it.
class Badge : public QWidget {
public:
    Badge(NerimSymbols& symbols, std::string symbol, QColor tint, QWidget* parent)
        : QWidget(parent), symbols_(symbols), symbol_(std::move(symbol)), tint_(tint) {
        setFixedSize(58, 58);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(nerimWithOpacity(tint_, 0.16));
        painter.drawEllipse(rect());
        constexpr int symbolSize = 28;
        const QRect target((width() - symbolSize) / 2, (height() - symbolSize) / 2, symbolSize,
                           symbolSize);
        // The pixmap is requested for the paint device's pixel ratio, to suit scaled screens,
        // while target keeps it 28 logical pixels wide and centred: (58 - 28) / 2 = 15 from each
        // edge.
        painter.drawPixmap(target, symbols_.pixmap(symbol_, tint_, symbolSize,
                                                   painter.device()->devicePixelRatioF()));
    }

private:
    NerimSymbols& symbols_;
    std::string symbol_;
    QColor tint_;
};

// The footer's translucent panel with a divider along its top edge.
class FooterPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), nerimWithOpacity(Qt::white, 0.035));
        painter.fillRect(QRect(0, 0, width(), 1),
                         nerimWithOpacity(nerimWithOpacity(Qt::white, 0.12), 0.55));
    }
};

QString buttonStyle(QColor background, QColor border, QColor text, QColor disabledBackground,
                    QColor disabledText) {
    // Spells a colour with its alpha, which a plain #rrggbb name would drop: the opaque
    // systemRed() becomes "rgba(255, 69, 58, 1.000)".
    auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alphaF(), 0, 'f', 3);
    };
    return QStringLiteral("QPushButton { background: %1; border: 1px solid %2; color: %3; "
                          "border-radius: 7px; padding: 0 14px; min-height: 30px; }"
                          "QPushButton:focus { border: 1px solid %6; }"
                          "QPushButton:disabled { background: %4; color: %5; }")
        .arg(rgba(background), rgba(border), rgba(text), rgba(disabledBackground),
             rgba(disabledText), rgba(NerimPalette::accent().lighter(130)));
}

} // namespace

NerimHostTrustSheet::NerimHostTrustSheet(const NerimSheetContext& context,
                                         NerimHostTrustRequest request, NerimSheetAction confirm,
                                         NerimSheetAction cancel, QWidget* parent)
    : QDialog(parent), context_(context), request_(std::move(request)),
      confirm_(std::move(confirm)), cancel_(std::move(cancel)) {
    setWindowModality(Qt::WindowModal);
    // The palette must be complete before makeContent() and makeFooter() run, since both take
    // colours from it.
    setPalette(nerimDarkPalette());
    setAutoFillBackground(true);
    auto background = palette();
    background.setColor(QPalette::Window, NerimPalette::windowBackground());
    setPalette(background);
    const bool change = request_.isCertificateChange();
    const auto& l10n = context_.localization;
    setWindowTitle(qt(change ? l10n.text("服务器身份已更改") : l10n.text("确认服务器身份")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so its texts wrap instead of needing the
    // horizontal bar that is turned off below.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = makeContent();
    scroll->setWidget(content);
    // Only this row has a stretch factor: extra height goes to the content, and the footer stays
    // in view below the scrolling part.
    layout->addWidget(scroll, 1);
    auto* footer = makeFooter();
    layout->addWidget(footer);

    const int minimumHeight = change ? 590 : 500;
    setFixedWidth(sheetWidth);
    setMinimumHeight(minimumHeight);
    // Wants the full height of content and footer, but no less than the minimum. A first contact
    // that needs 450 gets 500.
    int height =
        std::max(minimumHeight, content->sizeHint().height() + footer->sizeHint().height());
    if (const auto* screen =
            parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
        // Leaves 80 pixels of the screen free unless that goes below the minimum. For a change
        // wanting 900, an available height of 800 gives 720, and one of 600 gives 590, not 520.
        height =
            std::min(height, std::max(minimumHeight, screen->availableGeometry().height() - 80));
    }
    resize(sheetWidth, height);
    // Has to follow makeFooter(), which creates the button. With the focus starting on cancel,
    // Space cancels rather than trusts.
    cancelButton_->setFocus();
}

// Builds the column from top to bottom: header, host, fingerprints, note. It fills cards_ on the
// way, and the returned widget has no parent until the scroll area takes it over.
QWidget* NerimHostTrustSheet::makeContent() {
    const bool change = request_.isCertificateChange();
    const QColor tint = change ? NerimPalette::pending() : NerimPalette::accent();
    const QColor text = palette().color(QPalette::WindowText);
    const QColor secondary = nerimSecondaryColor(palette());
    const auto& l10n = context_.localization;

    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(16);
    header->addWidget(new Badge(context_.symbols,
                                change ? "exclamationmark.shield.fill" : "checkmark.shield.fill",
                                tint, content),
                      0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(6);
    auto* title = sheet::textLabel(
        qt((change ? l10n.text("服务器身份已更改") : l10n.text("确认服务器身份"))),
        sheet::weighted(nerimFont(NerimTextStyle::title2), QFont::Bold), text, content);
    title->setWordWrap(true);
    titles->addWidget(title);
    auto* subtitle = sheet::textLabel(
        qt((change ? l10n.text("需要重新核验服务器") : l10n.text("建立此设备的首次信任"))),
        nerimFont(NerimTextStyle::subheadline), secondary, content);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    titles->addStretch(1);
    header->addLayout(titles, 1);
    stack->addLayout(header);

    // Host card.
    auto* hostCard = new sheet::RoundedPanel(14, nerimWithOpacity(Qt::white, 0.055),
                                             nerimWithOpacity(Qt::white, 0.08), content);
    auto* hostStack = new QVBoxLayout(hostCard);
    hostStack->setContentsMargins(16, 16, 16, 16);
    hostStack->setSpacing(7);
    auto* targetRow = new QHBoxLayout();
    targetRow->setSpacing(5);
    const QFont caption = sheet::weighted(nerimFont(NerimTextStyle::caption), QFont::DemiBold);
    targetRow->addWidget(
        new sheet::SymbolView(context_.symbols, "server.rack", secondary, 11, hostCard));
    targetRow->addWidget(sheet::textLabel(qt(l10n.text("连接目标")), caption, secondary, hostCard));
    targetRow->addStretch(1);
    hostStack->addLayout(targetRow);
    auto* hostKey = sheet::textLabel(qt(request_.hostKey),
                                     sheet::monospaceFont(13, QFont::DemiBold), text, hostCard);
    hostKey->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    hostKey->setWordWrap(true);
    hostStack->addWidget(hostKey);
    stack->addWidget(hostCard);

    // Fingerprints.
    auto* section = new QVBoxLayout();
    section->setSpacing(12);
    const QFont headline = nerimFont(NerimTextStyle::headline);
    // Makes a card, records it in cards_ and adds it to the section, so cards_ has the same order
    // as the screen. The content widget owns the card; the vector merely points to it.
    auto addCard = [&](std::string cardTitle, const std::string& fingerprint, QColor color) {
        auto* card =
            new NerimFingerprintCard(context_, std::move(cardTitle), fingerprint, color, content);
        cards_.push_back(card);
        section->addWidget(card);
    };
    if (change) {
        section->addWidget(
            sheet::textLabel(qt(l10n.text("已信任的指纹")), headline, text, content));
        const auto& recorded = request_.expectedFingerprints;
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            // A single record needs no number. Two get the numbers 1 and 2, and with the presented
            // one added below cards_ holds three.
            auto cardTitle = recorded.size() == 1
                                 ? l10n.text("原指纹")
                                 : l10n.format("原指纹 %lld", {static_cast<long long>(i + 1)});
            addCard(std::move(cardTitle), recorded[i], secondary);
        }
        auto* current = sheet::textLabel(qt(l10n.text("服务器当前指纹")), headline, text, content);
        current->setContentsMargins(0, 4, 0, 0);
        section->addWidget(current);
        // Added last, as in the other branch, so cards_.back() is the presented fingerprint in
        // both cases.
        addCard(l10n.text("新指纹"), request_.presentedFingerprint, NerimPalette::pending());
    } else {
        section->addWidget(sheet::textLabel(qt(l10n.text("服务器指纹")), headline, text, content));
        addCard("SHA-256", request_.presentedFingerprint, NerimPalette::accent());
    }
    stack->addLayout(section);

    // Note.
    auto* note =
        new sheet::RoundedPanel(13, nerimWithOpacity(tint, 0.09), Qt::transparent, content);
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(15, 15, 15, 15);
    noteRow->setSpacing(11);
    auto* noteSymbol = new sheet::SymbolView(
        context_.symbols, change ? "exclamationmark.triangle.fill" : "info.circle.fill", tint, 14,
        note);
    auto* symbolColumn = new QVBoxLayout();
    symbolColumn->setContentsMargins(0, 1, 0, 0);
    symbolColumn->addWidget(noteSymbol);
    symbolColumn->addStretch(1);
    noteRow->addLayout(symbolColumn);
    // Kept whole: the scan of text keys reads each key as one literal.
    // clang-format off
    const std::string noteText = change
        ? l10n.text("服务器提供的证书与此前记录不同。请先通过可信渠道核验新指纹；未经确认的变化可能表示中间人攻击。")
        : l10n.text("这是此设备首次连接该 Host。请通过可信渠道核验服务器指纹后再建立信任。");
    // clang-format on
    auto* noteLabel =
        sheet::textLabel(qt(noteText), nerimFont(NerimTextStyle::callout), secondary, note);
    noteLabel->setWordWrap(true);
    noteRow->addWidget(noteLabel, 1);
    stack->addWidget(note);
    stack->addStretch(1);
    return content;
}

// Creates both buttons and the parts of the confirm button. press(), showsBusyIndicator() and the
// constructor's focus call rely on these members, which are null until then.
QWidget* NerimHostTrustSheet::makeFooter() {
    const bool change = request_.isCertificateChange();
    const auto& l10n = context_.localization;
    const QColor text = palette().color(QPalette::ButtonText);
    const QColor disabledText = palette().color(QPalette::Disabled, QPalette::ButtonText);

    auto* footer = new FooterPanel(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(12);
    row->addStretch(1);

    cancelButton_ = new QPushButton(qt(l10n.text("取消")), footer);
    cancelButton_->setFont(nerimFont(NerimTextStyle::body));
    cancelButton_->setStyleSheet(buttonStyle(nerimWithOpacity(Qt::white, 0.1),
                                             nerimWithOpacity(Qt::white, 0.12), text,
                                             nerimWithOpacity(Qt::white, 0.05), disabledText));
    row->addWidget(cancelButton_);

    const QColor tint = change ? systemRed() : NerimPalette::accent();
    // Made without text: symbol, busy indicator and text are child widgets in a layout, so that
    // press() can swap the first two.
    confirmButton_ = new QPushButton(footer);
    // With no text of its own the button needs this name for assistive tools. The visible label
    // reuses it, so the two agree.
    confirmButton_->setAccessibleName(
        qt((change ? l10n.text("已核验，更新并重连") : l10n.text("信任并连接"))));
    confirmButton_->setStyleSheet(buttonStyle(tint, tint, Qt::white, nerimWithOpacity(tint, 0.4),
                                              nerimWithOpacity(Qt::white, 0.55)));
    auto* label = new QHBoxLayout(confirmButton_);
    label->setContentsMargins(14, 0, 14, 0);
    label->setSpacing(8);
    confirmSymbol_ = new sheet::SymbolView(
        context_.symbols, change ? "arrow.triangle.2.circlepath" : "checkmark.shield", Qt::white,
        14, confirmButton_);
    busyIndicator_ = new sheet::BusyIndicator(14, confirmButton_);
    auto busyPalette = busyIndicator_->palette();
    busyPalette.setColor(QPalette::ButtonText, Qt::white);
    busyIndicator_->setPalette(busyPalette);
    // Hidden before the width is measured below: a layout leaves hidden widgets out of its size
    // hint.
    busyIndicator_->hide();
    auto* confirmText =
        sheet::textLabel(confirmButton_->accessibleName(), nerimFont(NerimTextStyle::body),
                         Qt::white, confirmButton_);
    // Mouse events over the text reach the button underneath instead of stopping at the label.
    confirmText->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(confirmSymbol_);
    label->addWidget(busyIndicator_);
    label->addWidget(confirmText);
    // QPushButton sizes itself from its own text, which is empty here, and not from a layout
    // inside it. The width is therefore set by hand; with a symbol 14 wide it is 14 + 14 + 8 +
    // text + 14, or the text plus 50.
    confirmButton_->setMinimumWidth(label->sizeHint().width());
    row->addWidget(confirmButton_);

    // Neither button answers Return, the changed-certificate confirm least of all.
    for (auto* button : {cancelButton_, confirmButton_}) {
        // Push buttons in a QDialog are auto-default from the start, and the dialog would pick one
        // as its default, so both flags are cleared.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] { press(cancel_); });
    QObject::connect(confirmButton_, &QPushButton::clicked, this, [this] { press(confirm_); });
    return footer;
}

// Common path of both buttons. It leaves the sheet open with both disabled, so no second click can
// start another action; closing comes from finish(). A cancel shows the busy indicator on the
// confirm button too.
void NerimHostTrustSheet::press(const NerimSheetAction& action) {
    submitting_ = true;
    cancelButton_->setEnabled(false);
    confirmButton_->setEnabled(false);
    confirmSymbol_->hide();
    busyIndicator_->show();
    sheet::startTask(context_.gui, action);
}

bool NerimHostTrustSheet::showsBusyIndicator() const {
    // isHidden() reports the explicit hide() and show() calls, so the result holds even while the
    // sheet itself is not on screen.
    return !busyIndicator_->isHidden() && confirmSymbol_->isHidden();
}

void NerimHostTrustSheet::finish() {
    // Calls done() directly and so passes by reject(), which could start the cancel action.
    // Accepted is just a closing code here, not the user's answer.
    QDialog::done(QDialog::Accepted);
}

void NerimHostTrustSheet::reject() {
    // After a button the answer is given; the sheet waits for the workspace to remove it.
    if (submitting_) {
        // Returning leaves the dialog visible, which makes QDialog refuse a window manager's close
        // as well.
        return;
    }
    // Nothing was pressed, so closing counts as a cancel, and its task is started before the sheet
    // goes.
    sheet::startTask(context_.gui, cancel_);
    QDialog::reject();
}

} // namespace nerim
