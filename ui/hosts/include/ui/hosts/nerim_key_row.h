#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <core/identity/nerim_key_record.h>
#include <core/text/nerim_localization.h>
#include <ui/nerim_symbol.h>

namespace nerim {

// "Ed25519" for a public key whose first word is "ssh-ed25519", "RSA" for "ssh-rsa", else none
// (exact, case-sensitive; spaces before the first word are skipped).
std::optional<std::string> keyAlgorithmLabel(std::string_view publicKey);

// What a key row's buttons do.
struct NerimKeyRowActions {
    std::function<void()> copy;
    std::function<void()> rename;
    std::function<void()> reimport;
    std::function<void()> remove;
};

// One key in the key manager: symbol, name, algorithm badge and the four buttons; the public
// key (selectable, two lines) or the missing-key label; the storage state.
// Owning thread: the GUI thread.
class NerimKeyRow : public QWidget {
public:
    NerimKeyRow(const NerimLocalization& localization, NerimSymbols& symbols, NerimKeyRecord record,
                NerimKeyRowActions actions, QWidget* parent);

    const NerimKeyRecord& record() const { return record_; }
    void retranslate();

    QLabel& nameLabel() const { return *name_; }
    // Null when the public key gives no label.
    QLabel* badge() const { return badge_; }
    QToolButton& copyButton() const { return *copy_; }
    QToolButton& renameButton() const { return *rename_; }
    QToolButton& reimportButton() const { return *reimport_; }
    QToolButton& deleteButton() const { return *delete_; }
    // Null for a record without a public key; the missing-key label shows instead.
    QPlainTextEdit* publicKeyText() const { return publicKey_; }
    QLabel* missingKeyLabel() const { return missingKey_; }
    QLabel& storageLabel() const { return *storage_; }

private:
    const NerimLocalization& localization_;
    NerimKeyRecord record_;
    NerimKeyRowActions actions_;
    QLabel* name_;
    QLabel* badge_ = nullptr;
    QToolButton* copy_;
    QToolButton* rename_;
    QToolButton* reimport_;
    QToolButton* delete_;
    QPlainTextEdit* publicKey_ = nullptr;
    QLabel* missingKey_ = nullptr;
    QLabel* storage_;
};

} // namespace nerim
