/*
 * Builds the sheet's controls and keeps them in step with the stored preferences. A user's choice
 * goes from a control's signal through writePreference into a preference object; the terminal
 * preferences then notify the sheet, which queues showPreferences to put the stored values back on
 * the controls with their signals blocked. Texts travel apart from values: labels and buttons are
 * created empty, and retranslate fills them in, at construction and again from the language
 * follower. Both functions find picker entries by position or by item data, so the order and data
 * given in the constructor must stay matched to them.
 */
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <system_error>

#include <core/text/localized_name_order.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_queue_once.h>
#include <ui/nerim_text_style.h>
#include <ui/settings/nerim_settings_view.h>
#include <ui/shared/nerim_label_column.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// showPreferences clamps with the literals 9.0 and 32.0, so a change to either bound has to be
// made there too.
constexpr int smallestSize = 9;
constexpr int largestSize = 32;

// Plain text is forced because QLabel otherwise guesses the format, and a sync message containing
// markup would be rendered instead of shown letter for letter.
QLabel* plainLabel(const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// QLabel paints its text in the WindowText role; setColor without a colour group sets it for the
// active, inactive and disabled states alike.
void tint(QWidget& widget, const QColor& color) {
    auto palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

QLabel* sectionHeader(QWidget* parent) {
    auto font = nerimFont(NerimTextStyle::subheadline);
    font.setWeight(QFont::DemiBold);
    auto* header = plainLabel(font, parent);
    tint(*header, nerimSecondaryColor(parent->palette()));
    return header;
}

// Qt's default growth policy depends on the platform style, so it is set here to let the fields
// fill their rows everywhere. The layout has no parent until the caller adds it to the sheet's
// stack.
QFormLayout* formRows() {
    auto* rows = new QFormLayout();
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    rows->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rows->setContentsMargins(0, 0, 0, 6);
    return rows;
}

// The sync state's dot: a filled circle of 8 pixels.
class SyncDot : public QWidget {
public:
    explicit SyncDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setColor(QColor color) {
        color_ = color;
        update();
    }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    // Invalid until the first setColor; the constructor's call of retranslate sets it before the
    // dot can be painted.
    QColor color_;
};

// Preference writes fail only when the defaults file cannot be written; the value still holds
// for this run, and the sheet has no place for an error.
template <class F>
void writePreference(F write) {
    // Only std::system_error stops here; another exception from the write goes on to the caller.
    try {
        write();
    } catch (const std::system_error&) {
    }
}

// Whether the family itself draws letters, digits and punctuation, each as wide as the others.
// fontconfig's fixed-pitch flag cannot tell: it marks the emoji font, which has no letters, and
// leaves out the CJK monospaced families, whose ideographs take two cells.
bool drawsTextInEqualCells(const QFont& font) {
    const QFontMetricsF metrics(font);
    const QString probes = QStringLiteral("iWm0.aM_");
    // The first probe, "i", sets the cell width. In a proportional font it is narrow, so the "W"
    // after it usually ends the check at once.
    const double advance = metrics.horizontalAdvance(probes[0]);
    if (advance <= 0) {
        return false;
    }
    for (const QChar c : probes) {
        // inFont rules out characters that would come from a fallback font, whose widths say
        // nothing about this family.
        if (!metrics.inFont(c) || metrics.horizontalAdvance(c) != advance) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<std::string> NerimSettingsView::monospacedFontFamilies() {
    std::vector<std::string> families;
    for (const auto& family : QFontDatabase::families()) {
        QFont font(family);
        font.setPixelSize(13);
        // QFontInfo names the font Qt really matched. A family that resolves to a different one is
        // dropped, since its entry would show one name and draw another.
        if (QFontInfo(font).family() != family || !drawsTextInEqualCells(font)) {
            continue;
        }
        families.push_back(family.toStdString());
    }
    sortByLocalizedName(families, [](const std::string& name) -> std::string_view { return name; });
    return families;
}

std::string NerimSettingsView::fontSizeText(double size) {
    // Truncating first means the range check sees the very number that is cast: 13.9 becomes 13,
    // while NaN and infinity come through trunc as they are and are caught below.
    const double whole = std::trunc(size);
    // The closed range of doubles that convert to a 64-bit integer without overflow.
    if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) {
        return "—";
    }
    return std::to_string(static_cast<long long>(whole));
}

NerimSettingsView::NerimSettingsView(NerimSettingsContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(520, 390);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 20, 24, 16);
    stack->setSpacing(8);
    title_ = plainLabel(nerimFont(NerimTextStyle::headline), this);
    stack->addWidget(title_);
    stack->addSpacing(4);

    languageSection_ = sectionHeader(this);
    stack->addWidget(languageSection_);
    auto* languageRows = formRows();
    languagePicker_ = new QComboBox(this);
    for (auto language : {NerimAppLanguage::system, NerimAppLanguage::english,
                          NerimAppLanguage::simplifiedChinese}) {
        // The empty text is filled by retranslate, which addresses these entries as 0, 1 and 2 in
        // this order. The enum's int is the data that showPreferences searches for and the
        // activated handler reads back.
        languagePicker_->addItem(QString(), QVariant(int(language)));
    }
    languageLabel_ = new QLabel(this);
    languageLabel_->setBuddy(languagePicker_);
    languageRows->addRow(languageLabel_, languagePicker_);
    stack->addLayout(languageRows);

    syncSection_ = sectionHeader(this);
    stack->addWidget(syncSection_);
    auto* syncRow = new QHBoxLayout();
    syncRow->setSpacing(10);
    syncRow->setContentsMargins(0, 0, 0, 6);
    // The header knows the dot only as a QWidget; syncColor and retranslate cast it back to
    // SyncDot, which holds as long as this is the object created here.
    syncDot_ = new SyncDot(this);
    syncRow->addWidget(syncDot_, 0, Qt::AlignVCenter);
    auto* syncText = new QVBoxLayout();
    syncText->setSpacing(2);
    syncTitle_ = plainLabel(nerimFont(NerimTextStyle::body), this);
    syncText->addWidget(syncTitle_);
    syncDetail_ = plainLabel(nerimFont(NerimTextStyle::caption), this);
    syncDetail_->setWordWrap(true);
    tint(*syncDetail_, nerimSecondaryColor(palette()));
    syncText->addWidget(syncDetail_);
    syncRow->addLayout(syncText, 1);
    stack->addLayout(syncRow);

    fontSection_ = sectionHeader(this);
    stack->addWidget(fontSection_);
    auto* fontRows = formRows();
    fontPicker_ = new QComboBox(this);
    // The system entry has to stay at index 0, where retranslate sets its translated name; the
    // families after it keep the names given here.
    fontPicker_->addItem(QString(),
                         qt(std::string(NerimTerminalPreferences::systemMonospacedFamily)));
    for (const auto& family : monospacedFontFamilies()) {
        fontPicker_->addItem(qt(family), qt(family)); // family names are shown as they are
    }
    fontLabel_ = new QLabel(this);
    fontLabel_->setBuddy(fontPicker_);
    fontRows->addRow(fontLabel_, fontPicker_);
    auto* sizeRow = new QHBoxLayout();
    sizeSlider_ = new QSlider(Qt::Horizontal, this);
    // A new slider stands at 0, so this moves it to 9 and emits valueChanged. The handler is
    // connected further down; connected earlier, it would write 9 over a different stored size.
    sizeSlider_->setRange(smallestSize, largestSize);
    sizeSlider_->setSingleStep(1);
    // Qt's page step is 10 by default, which would cross nearly half of the 9 to 32 range in one
    // key press.
    sizeSlider_->setPageStep(1);
    sizeRow->addWidget(sizeSlider_, 1);
    sizeLabel_ = plainLabel(nerimFont(NerimTextStyle::body), this);
    auto digits = sizeLabel_->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    sizeLabel_->setFont(digits);
    // A fixed width keeps the slider's length steady when the number goes from one digit to two.
    sizeLabel_->setFixedWidth(28);
    sizeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(sizeLabel_);
    sizeTitle_ = new QLabel(this);
    sizeTitle_->setBuddy(sizeSlider_);
    fontRows->addRow(sizeTitle_, sizeRow);
    stack->addLayout(fontRows);

    themeSection_ = sectionHeader(this);
    stack->addWidget(themeSection_);
    auto* themeRows = formRows();
    themePicker_ = new QComboBox(this);
    for (auto theme : allTerminalColorThemes()) {
        themePicker_->addItem(QString(), qt(std::string(rawValue(theme))));
    }
    themeLabel_ = new QLabel(this);
    themeLabel_->setBuddy(themePicker_);
    themeRows->addRow(themeLabel_, themePicker_);
    stack->addLayout(themeRows);
    preview_ = new NerimTerminalPreview(this);
    stack->addWidget(preview_);
    stack->addStretch(1);

    auto* buttons = new QHBoxLayout();
    restoreButton_ = new QPushButton(this);
    // Push buttons in a dialog are auto-default, so Enter on this focused button would restore the
    // defaults; with this off, Enter goes to the done button.
    restoreButton_->setAutoDefault(false);
    buttons->addWidget(restoreButton_);
    buttons->addStretch(1);
    doneButton_ = new QPushButton(this);
    doneButton_->setDefault(true);
    buttons->addWidget(doneButton_);
    stack->addSpacing(6);
    stack->addLayout(buttons);

    // This refers to the object behind the context, which outlives the sheet, so the handlers may
    // keep using it after the constructor returns.
    auto& preferences = context_.preferences;
    // activated comes only from a user's choice, not from setCurrentIndex, so filling the pickers
    // in code does not write a preference.
    QObject::connect(languagePicker_, &QComboBox::activated, this, [this](int index) {
        const auto language = NerimAppLanguage(languagePicker_->itemData(index).toInt());
        writePreference([&] { context_.languagePreferences.setLanguage(language); });
    });
    QObject::connect(fontPicker_, &QComboBox::activated, this, [this, &preferences](int index) {
        const auto family = fontPicker_->itemData(index).toString().toStdString();
        writePreference([&] { preferences.setFontFamily(family); });
    });
    QObject::connect(sizeSlider_, &QSlider::valueChanged, this, [&preferences](int value) {
        // valueChanged also fires for changes made in code; the comparison avoids writing a size
        // that is already stored.
        if (preferences.fontSize() != double(value)) {
            writePreference([&] { preferences.setFontSize(double(value)); });
        }
    });
    QObject::connect(themePicker_, &QComboBox::activated, this, [this, &preferences](int index) {
        const auto raw = themePicker_->itemData(index).toString().toStdString();
        if (const auto theme = terminalColorThemeFromRawValue(raw)) {
            writePreference([&] { preferences.setColorTheme(*theme); });
        }
    });
    QObject::connect(restoreButton_, &QPushButton::clicked, this, [this] { restoreDefaults(); });
    QObject::connect(doneButton_, &QPushButton::clicked, this, &QDialog::accept);

    // The callback uses the sheet, so the subscription is kept in a member. The refresh is queued
    // rather than run inside the preference's own notification.
    preferencesSubscription_ = preferences.observe(
        [this] { nerimQueueOnce(this, refreshQueued_, [this] { showPreferences(); }); });
    // Both calls need all the widgets above to exist. The sheet is not visible yet, so fitToTexts
    // returns without resizing.
    retranslate();
    showPreferences();
    context_.language.follow(*this, [this] { retranslate(); });
}

QColor NerimSettingsView::syncColor() const {
    return static_cast<SyncDot*>(syncDot_)->color();
}

void NerimSettingsView::retranslate() {
    const auto& l10n = context_.localization;
    setWindowTitle(qt(l10n.text("设置")));
    title_->setText(qt(l10n.text("设置")));
    languageSection_->setText(qt(l10n.text("语言")));
    languageLabel_->setText(qt(l10n.text("应用语言")));
    // setItemText leaves the item's data and the current selection alone, so a language change
    // does not disturb the choice.
    languagePicker_->setItemText(0, qt(l10n.text("跟随系统")));
    // Each language by its own name, so that it can be found whatever is shown now.
    languagePicker_->setItemText(1, QStringLiteral("English"));
    languagePicker_->setItemText(2, QStringLiteral("简体中文"));
    syncSection_->setText(qt(l10n.text("同步")));
    fontSection_->setText(qt(l10n.text("终端字体")));
    fontLabel_->setText(qt(l10n.text("字体")));
    fontPicker_->setItemText(0, qt(l10n.text("系统等宽字体")));
    sizeTitle_->setText(qt(l10n.text("字号")));
    themeSection_->setText(qt(l10n.text("颜色主题")));
    themeLabel_->setText(qt(l10n.text("主题")));
    const auto themes = allTerminalColorThemes();
    for (std::size_t i = 0; i < themes.size(); ++i) {
        themePicker_->setItemText(int(i), qt(displayName(themes[i], l10n)));
    }
    restoreButton_->setText(qt(l10n.text("恢复默认设置")));
    doneButton_->setText(qt(l10n.text("完成")));
    // The shared width comes from the widest label, so this has to follow the new texts.
    nerimAlignLabelColumn({languageLabel_, fontLabel_, sizeTitle_, themeLabel_});

    const auto& status = context_.hostSyncStatus;
    syncTitle_->setText(qt(title(status, l10n)));
    // The secondary colour stays for a status that matches none of the cases below.
    QColor dot = nerimSecondaryColor(palette());
    if (std::holds_alternative<NerimHostSyncReady>(status)) {
        dot = NerimPalette::live();
    } else if (std::holds_alternative<NerimHostSyncSyncing>(status)) {
        dot = NerimPalette::pending();
    }
    if (const auto* unavailable = std::get_if<NerimHostSyncUnavailable>(&status)) {
        dot = QColor(0xE5, 0x48, 0x4D);
        syncDetail_->setText(qt(unavailable->message)); // the message as it came
    }
    // The detail is shown or hidden before fitToTexts so that the size measured there counts it
    // correctly.
    syncDetail_->setVisible(std::holds_alternative<NerimHostSyncUnavailable>(status));
    static_cast<SyncDot*>(syncDot_)->setColor(dot);
    fitToTexts();
}

void NerimSettingsView::fitToTexts() {
    // Texts of another length need another size, and an open sheet does not grow by itself
    // (its minimum size is its own, so the layout does not set it).
    if (!isVisible()) {
        return;
    }
    // Applies the pending layout changes first, so that the size hints below reflect the new
    // texts.
    layout()->activate();
    // The sheet only grows: at 520 wide, a hint of 560 widens it to 560, while a hint of 480
    // leaves it at 520.
    const int wide = std::max(width(), sizeHint().width());
    // The wrapped sync detail needs fewer lines in a wider sheet, so the height is asked for at
    // the new width, not the current one.
    const int high = hasHeightForWidth() ? heightForWidth(wide) : sizeHint().height();
    if (wide > width() || high > height()) {
        resize(wide, std::max(height(), high));
    }
}

void NerimSettingsView::showPreferences() {
    const auto& preferences = context_.preferences;
    const QSignalBlocker quietLanguage(languagePicker_);
    languagePicker_->setCurrentIndex(
        languagePicker_->findData(int(context_.languagePreferences.language())));
    const QSignalBlocker quietFont(fontPicker_);
    // A stored family that is not offered stays stored; the picker then shows none.
    fontPicker_->setCurrentIndex(fontPicker_->findData(qt(preferences.fontFamily())));
    // Without this blocker the slider would write its rounded value back: a stored 13.5 puts it at
    // 13, and the handler would then replace 13.5 with 13.
    const QSignalBlocker quietSize(sizeSlider_);
    const double size = preferences.fontSize();
    // Clamping before the cast keeps a huge size within int. A stored 40 puts the slider at 32 and
    // a stored 5 at 9, while the label below still shows 40 or 5.
    sizeSlider_->setValue(std::isfinite(size) ? int(std::clamp(std::trunc(size), 9.0, 32.0))
                                              : int(NerimTerminalPreferences::defaultFontSize));
    sizeLabel_->setText(qt(fontSizeText(size)));
    const QSignalBlocker quietTheme(themePicker_);
    themePicker_->setCurrentIndex(
        themePicker_->findData(qt(std::string(rawValue(preferences.colorTheme())))));
    preview_->showTheme(preferences.colorTheme(), preferences.drawnFontSize());
}

// The controls are not touched here; they follow through the preferences' observer. Each write has
// its own writePreference, so a failure in one does not keep the next from being applied.
void NerimSettingsView::restoreDefaults() {
    auto& preferences = context_.preferences;
    writePreference([&] {
        preferences.setFontFamily(std::string(NerimTerminalPreferences::systemMonospacedFamily));
    });
    writePreference([&] { preferences.setFontSize(NerimTerminalPreferences::defaultFontSize); });
    writePreference([&] { preferences.setColorTheme(NerimTerminalColorTheme::nerim); });
}

} // namespace nerim
