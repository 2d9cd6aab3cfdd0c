#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <core/identity/nerim_key_record.h>
#include <core/platform/blocking_pool.h>
#include <core/text/nerim_localization.h>
#include <ui/gui_executor.h>
#include <ui/hosts/nerim_key_name_prompt.h>
#include <ui/hosts/nerim_key_row.h>
#include <ui/model/nerim_app_model.h>
#include <ui/nerim_language_follower.h>
#include <ui/nerim_symbol.h>

namespace nerim {

// What the key manager works with; all of it outlives the sheet.
struct NerimKeyManagerContext {
    std::shared_ptr<NerimAppModel> model;
    const NerimLocalization& localization;
    NerimLanguageFollower& language;
    NerimSymbols& symbols;
    GuiExecutor gui;
    // Chosen key files are read here, never on the GUI thread.
    std::shared_ptr<BlockingPool> blockingPool;
};

// The sheet that lists the stored keys and generates, imports, re-imports, renames, copies and
// deletes them. It holds no key material: every change is an operation of the application
// model, started as a task on the GUI executor that nothing keeps or cancels, and the list
// always shows the model's keys. Deleting asks first. A window-modal sheet; open it with open().
// Owning thread: the GUI thread.
class NerimKeyManagerView : public QDialog {
public:
    // A chosen file larger than this is refused unread.
    static constexpr std::size_t largestKeyFile = std::size_t(1) << 20;

    explicit NerimKeyManagerView(NerimKeyManagerContext context, QWidget* parent = nullptr);
    ~NerimKeyManagerView() override;

    bool generating() const { return generating_; }
    QPushButton& generateButton() const { return *generateButton_; }
    QPushButton& importButton() const { return *importButton_; }
    QPushButton& doneButton() const { return *doneButton_; }
    // Shown while there are no keys.
    QWidget& emptyState() const { return *emptyState_; }
    const std::vector<NerimKeyRow*>& rows() const { return rows_; }

    // The open prompts and dialogs, null when none is shown.
    NerimKeyNamePrompt* generatePrompt() const { return generatePrompt_; }
    NerimKeyNamePrompt* renamePrompt() const { return renamePrompt_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    QFileDialog* fileImporter() const { return fileImporter_; }
    const std::optional<NerimKeyRecord>& recoveringKey() const { return recoveringKey_; }

    // Clears the busy label once a generation has returned.
    void finishGenerating() { setGenerating(false); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void showKeys();
    void setGenerating(bool generating);
    void showGeneratePrompt();
    void showRenamePrompt(const NerimKeyRecord& record);
    void confirmDelete(const NerimKeyRecord& record);
    void showImporter(std::optional<NerimKeyRecord> recovering);
    void handleImport(const std::filesystem::path& file);

    NerimKeyManagerContext context_;
    NerimObservers::Subscription modelSubscription_;
    std::vector<NerimKeyRecord> shownKeys_;
    bool shownOnce_ = false;
    bool generating_ = false;
    std::optional<NerimKeyRecord> recoveringKey_;

    QLabel* title_;
    QPushButton* generateButton_;
    QPushButton* importButton_;
    QPushButton* doneButton_;
    QWidget* emptyState_;
    QLabel* emptyTitle_;
    QLabel* emptyDescription_;
    QWidget* listArea_;
    QWidget* list_;
    QVBoxLayout* listStack_;
    std::vector<NerimKeyRow*> rows_;
    std::vector<QWidget*> dividers_;
    QPointer<NerimKeyNamePrompt> generatePrompt_;
    QPointer<NerimKeyNamePrompt> renamePrompt_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<QFileDialog> fileImporter_;
};

} // namespace nerim
