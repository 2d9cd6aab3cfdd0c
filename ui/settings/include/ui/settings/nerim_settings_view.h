#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <string>
#include <vector>

#include <core/hosts/nerim_host_status.h>
#include <core/text/nerim_language_preferences.h>
#include <core/text/nerim_localization.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/model/nerim_observers.h>
#include <ui/nerim_language_follower.h>

namespace nerim {

class NerimTerminalPreview;

// What the settings sheet works with; all of it outlives the sheet.
struct NerimSettingsContext {
    NerimHostSyncStatus hostSyncStatus;
    const NerimLocalization& localization;
    NerimLanguagePreferences& languagePreferences;
    NerimLanguageFollower& language;
    NerimTerminalPreferences& preferences;
};

// The settings sheet: the interface language, the host sync state, and the terminal font,
// size and colour theme with a live preview. Every control writes its preference at once, so
// terminals behind the sheet follow each change; "恢复默认设置" restores the terminal
// preferences (not the language) and "完成" closes. A window-modal sheet; open it with open().
// Owning thread: the GUI thread.
class NerimSettingsView : public QDialog {
public:
    explicit NerimSettingsView(NerimSettingsContext context, QWidget* parent = nullptr);

    // Every family that yields a 13-pixel font of its own whose letters, digits and
    // punctuation are all one cell wide, in the name order of the key and host lists; built
    // afresh on every call.
    static std::vector<std::string> monospacedFontFamilies();
    // The size label's text: the size truncated toward zero, or "—" for a size that is not a
    // finite 64-bit whole number.
    static std::string fontSizeText(double size);

    QComboBox& languagePicker() const { return *languagePicker_; }
    QWidget& syncDot() const { return *syncDot_; }
    QLabel& syncTitle() const { return *syncTitle_; }
    QLabel& syncDetail() const { return *syncDetail_; }
    QComboBox& fontPicker() const { return *fontPicker_; }
    QSlider& sizeSlider() const { return *sizeSlider_; }
    QLabel& sizeLabel() const { return *sizeLabel_; }
    QComboBox& themePicker() const { return *themePicker_; }
    NerimTerminalPreview& preview() const { return *preview_; }
    QPushButton& restoreButton() const { return *restoreButton_; }
    QPushButton& doneButton() const { return *doneButton_; }
    // The colour of the sync state's dot.
    QColor syncColor() const;

private:
    void retranslate();
    void fitToTexts();
    // Puts the preferences on the controls without writing them back.
    void showPreferences();
    void restoreDefaults();

    NerimSettingsContext context_;
    NerimObservers::Subscription preferencesSubscription_;
    bool refreshQueued_ = false;

    QLabel* title_;
    QLabel* languageSection_;
    QLabel* languageLabel_;
    QComboBox* languagePicker_;
    QLabel* syncSection_;
    QWidget* syncDot_;
    QLabel* syncTitle_;
    QLabel* syncDetail_;
    QLabel* fontSection_;
    QLabel* fontLabel_;
    QComboBox* fontPicker_;
    QLabel* sizeTitle_;
    QSlider* sizeSlider_;
    QLabel* sizeLabel_;
    QLabel* themeSection_;
    QLabel* themeLabel_;
    QComboBox* themePicker_;
    NerimTerminalPreview* preview_;
    QPushButton* restoreButton_;
    QPushButton* doneButton_;
};

// The theme's background with the prompt line at the chosen size in the monospace font and the
// 16 ANSI colours beneath it.
class NerimTerminalPreview : public QWidget {
public:
    explicit NerimTerminalPreview(QWidget* parent);
    void showTheme(NerimTerminalColorTheme theme, double fontSize);
    NerimTerminalColorTheme theme() const { return theme_; }
    const QFont& lineFont() const { return font_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NerimTerminalColorTheme theme_ = NerimTerminalColorTheme::nerim;
    QFont font_;
};

} // namespace nerim
