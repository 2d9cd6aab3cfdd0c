/*
 * Builds one row for a stored key: a line with symbol, name, algorithm badge and action buttons,
 * then the public key or a note in its place, then the storage state. The constructor picks
 * widgets and colours from the record, and each button click runs a callback from actions_.
 * Translated texts are left to retranslate(), which the constructor calls once at the end and
 * which can run again when the language changes. The key text sets its own height from its width.
 */
#include <QHBoxLayout>
#include <QTextOption>
#include <QVBoxLayout>
#include <algorithm>

#include <ui/hosts/nerim_key_row.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>

#include "sheet_look.h"

namespace nerim {
namespace {

constexpr int symbolSize = 15;
constexpr int buttonSymbolSize = 14;

// A label showing one symbol, drawn sharp at ratios 1 and 2.
QLabel* symbolLabel(NerimSymbols& symbols, std::string_view name, const QColor& color, int size,
                    QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbols.pixmap(name, color, size, 2.0));
    label->setFixedSize(size, size);
    return label;
}

// Builds an icon-only button with its own disabled look. The colour at 0.3 opacity is first
// blended into the parent's window colour, since a symbol takes only the colour's components and
// would lose the alpha. The parent must not be null, because its palette is read here.
QToolButton* symbolButton(NerimSymbols& symbols, std::string_view name, const QColor& color,
                          QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    auto icon = symbols.icon(name, color, buttonSymbolSize);
    const auto faded =
        hosts::flattened(nerimWithOpacity(color, 0.3), parent->palette().color(QPalette::Window));
    // Pixmaps for QIcon::Disabled keep Qt from deriving its own greyed version; one is added for
    // each ratio.
    for (qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(symbols.pixmap(name, faded, buttonSymbolSize, ratio), QIcon::Disabled);
    }
    button->setIcon(icon);
    button->setIconSize(QSize(buttonSymbolSize, buttonSymbolSize));
    return button;
}

QFont monospaceCaption() {
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize(NerimTextStyle::caption2));
    return font;
}

// The public key: selectable, wrapped anywhere, one line high or two when it wraps, never more.
class PublicKeyText : public QPlainTextEdit {
public:
    // Starts one line high in the font of that moment; resizeEvent corrects the height once the
    // real font and width are known.
    PublicKeyText(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent) {
        setFixedHeight(lineHeight());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        // Monospaced and wrapped at any character: the line count follows from the width.
        const QFontMetrics metrics(font());
        // At least 1, so that a viewport narrower than one character cannot cause a division by
        // zero below.
        const int perLine = std::max(1, viewport()->width() / metrics.horizontalAdvance(u'0'));
        // Division rounded up: with 40 characters per line, 40 give 79 / 40 = 1 line and 70 give
        // 109 / 40 = 2. Empty text gives 39 / 40 = 0, which the clamp raises to 1.
        const int lines = (int(toPlainText().size()) + perLine - 1) / perLine;
        // Changing the height here causes another resize, but the count depends on the width
        // alone, so the second pass finds the same height and it settles. This relies on the
        // scroll bars being off, as NerimKeyRow sets them.
        setFixedHeight(std::clamp(lines, 1, 2) * lineHeight());
    }

private:
    int lineHeight() const { return QFontMetrics(font()).lineSpacing() + 1; }
};

} // namespace

// Takes the first space-separated word of the key and matches it exactly: "  ssh-rsa AAAA" starts
// at index 2, gives "ssh-rsa" and returns "RSA". A key without a further space is compared whole.
// Empty or all-space input and other key types return nullopt, and the row then has no badge.
std::optional<std::string> keyAlgorithmLabel(std::string_view publicKey) {
    const auto start = publicKey.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    auto word = publicKey.substr(start);
    word = word.substr(0, word.find(' '));
    if (word == "ssh-ed25519") {
        return "Ed25519";
    }
    if (word == "ssh-rsa") {
        return "RSA";
    }
    return std::nullopt;
}

// The body reads record_ and actions_, because the parameters have already been moved from. Either
// publicKey_ or missingKey_ is created, depending on whether the record has a public key.
NerimKeyRow::NerimKeyRow(const NerimLocalization& localization, NerimSymbols& symbols,
                         NerimKeyRecord record, NerimKeyRowActions actions, QWidget* parent)
    : QWidget(parent), localization_(localization), record_(std::move(record)),
      actions_(std::move(actions)) {
    const auto secondary = nerimSecondaryColor(palette());
    // Labels can draw the translucent colour directly, but symbols need this opaque blend.
    const auto secondarySymbol = hosts::flattened(secondary, palette().color(QPalette::Window));
    const auto text = palette().color(QPalette::WindowText);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 6, 0, 6);
    stack->setSpacing(7);

    auto* top = new QHBoxLayout();
    top->addWidget(symbolLabel(symbols, record_.biometricProtected ? "touchid" : "key.fill",
                               NerimPalette::accent(), symbolSize, this));
    name_ = hosts::label(nerimFont(NerimTextStyle::headline), this);
    name_->setText(hosts::qt(record_.name)); // names are shown as they are
    top->addWidget(name_);
    if (const auto algorithm = keyAlgorithmLabel(record_.publicKey)) {
        auto font = nerimFont(NerimTextStyle::caption2);
        font.setWeight(QFont::DemiBold);
        badge_ = hosts::label(font, this);
        badge_->setText(hosts::qt(*algorithm));
        const int height = QFontMetrics(font).height() + 6;
        badge_->setFixedHeight(height);
        // A radius of half the height rounds the ends fully: a font height of 14 gives a height of
        // 20 and a radius of 10. HexArgb keeps the alpha of both colours in the style sheet.
        badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; padding: 0 7px; "
                                             "border-radius: %3px; }")
                                  .arg(secondary.name(QColor::HexArgb),
                                       nerimWithOpacity(text, 0.12).name(QColor::HexArgb))
                                  .arg(height / 2));
        top->addWidget(badge_);
    }
    top->addStretch(1);
    copy_ = symbolButton(symbols, "doc.on.doc", text, this);
    // Only copying needs the public key; the other buttons stay enabled without it, so the key can
    // still be imported again.
    copy_->setEnabled(!record_.publicKey.empty());
    rename_ = symbolButton(symbols, "pencil", text, this);
    reimport_ = symbolButton(symbols, "arrow.triangle.2.circlepath", text, this);
    delete_ = symbolButton(symbols, "trash", QColor(0xE5, 0x48, 0x4D), this);
    for (auto* button : {copy_, rename_, reimport_, delete_}) {
        top->addWidget(button);
    }
    QObject::connect(copy_, &QToolButton::clicked, this, [this] { actions_.copy(); });
    QObject::connect(rename_, &QToolButton::clicked, this, [this] { actions_.rename(); });
    QObject::connect(reimport_, &QToolButton::clicked, this, [this] { actions_.reimport(); });
    QObject::connect(delete_, &QToolButton::clicked, this, [this] { actions_.remove(); });
    stack->addLayout(top);

    if (!record_.publicKey.empty()) {
        publicKey_ = new PublicKeyText(hosts::qt(record_.publicKey), this);
        publicKey_->setReadOnly(true);
        // Set after setReadOnly, which resets the interaction flags itself.
        publicKey_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
        publicKey_->setFrameShape(QFrame::NoFrame);
        // PublicKeyText counts lines on the assumption of this wrap mode, a fixed-width font and
        // no document margin; changing one of them makes its height wrong.
        publicKey_->setWordWrapMode(QTextOption::WrapAnywhere);
        publicKey_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        publicKey_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        publicKey_->setFont(monospaceCaption());
        publicKey_->document()->setDocumentMargin(0);
        auto keyPalette = publicKey_->palette();
        keyPalette.setColor(QPalette::Base, Qt::transparent);
        keyPalette.setColor(QPalette::Text, secondary);
        publicKey_->setPalette(keyPalette);
        stack->addWidget(publicKey_);
    } else {
        auto* missing = new QHBoxLayout();
        missing->setSpacing(5);
        missing->addWidget(
            symbolLabel(symbols, "arrow.triangle.2.circlepath", secondarySymbol, 11, this));
        missingKey_ = hosts::label(nerimFont(NerimTextStyle::caption), this);
        hosts::tint(*missingKey_, secondary);
        missing->addWidget(missingKey_, 1);
        stack->addLayout(missing);
    }

    auto* storageRow = new QHBoxLayout();
    storageRow->setSpacing(5);
    const auto storageColor = record_.biometricProtected ? NerimPalette::live() : secondary;
    const auto storageSymbol = record_.biometricProtected ? NerimPalette::live() : secondarySymbol;
    storageRow->addWidget(symbolLabel(
        symbols, record_.biometricProtected ? "checkmark.shield.fill" : "exclamationmark.shield",
        storageSymbol, 11, this));
    storage_ = hosts::label(nerimFont(NerimTextStyle::caption2), this);
    hosts::tint(*storage_, storageColor);
    storageRow->addWidget(storage_, 1);
    stack->addLayout(storageRow);
    // Must stay last: it writes to the buttons and labels created above.
    retranslate();
}

// Sets only translated texts; the name, badge and key come from the record and stay as they are.
// The key text and the missing-key note are tested first, since a row has just one of them.
void NerimKeyRow::retranslate() {
    const auto& l10n = localization_;
    copy_->setToolTip(hosts::qt(l10n.text("拷贝公钥")));
    rename_->setToolTip(hosts::qt(l10n.text("重命名")));
    reimport_->setToolTip(hosts::qt(l10n.text("重新导入原私钥，并保留现有 Host 引用")));
    delete_->setToolTip(hosts::qt(l10n.text("删除密钥")));
    // The buttons show no text, so screen readers get the tooltip, which must therefore be set
    // first.
    for (auto* button : {copy_, rename_, reimport_, delete_}) {
        button->setAccessibleName(button->toolTip());
    }
    if (publicKey_) {
        publicKey_->setAccessibleName(hosts::qt(l10n.text("公钥")));
    }
    if (missingKey_) {
        missingKey_->setText(
            hosts::qt(l10n.text("这台设备尚未找到私钥；可使用上方恢复按钮重新导入")));
    }
    storage_->setText(hosts::qt(record_.biometricProtected
                                    ? l10n.text("系统密钥环 · 连接时验证本机身份")
                                    : l10n.text("等待迁移")));
}

} // namespace nerim
