#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include <core/client/nerim_remote_file_records.h>
#include <core/text/nerim_localization.h>
#include <ui/nerim_symbol.h>

class QLabel;

namespace nerim {

class ElidedLabel;

// The children of the files pane's Git row: the branch (or "Detached HEAD"), the commits ahead
// and behind, the number of changes; or the error that kept the status away. The pane gives
// the colour and shows or hides the row. Owning thread: the GUI thread.
class NerimGitStatusContent : public QWidget {
public:
    NerimGitStatusContent(const NerimLocalization& localization, NerimSymbols& symbols,
                          QWidget* parent);

    void present(const std::optional<NerimGitRepositoryStatus>& status,
                 const std::optional<std::string>& error, const QColor& color);

    // Pieces the tests reach.
    QLabel& symbol() const { return *symbol_; }
    ElidedLabel& summary() const { return *summary_; }
    QWidget& ahead() const { return *ahead_; }
    QWidget& behind() const { return *behind_; }
    QLabel& aheadCount() const { return *aheadCount_; }
    QLabel& behindCount() const { return *behindCount_; }
    QLabel& changes() const { return *changes_; }
    std::string symbolName() const { return symbolName_; }

private:
    void setSummary(const QString& text);
    QWidget* makeCount(QLabel*& icon, QLabel*& count);
    void paintSymbol(QLabel& label, std::string_view name, int size, const QColor& color);

    const NerimLocalization& localization_;
    NerimSymbols& symbols_;
    std::string symbolName_;
    QLabel* symbol_ = nullptr;
    ElidedLabel* summary_ = nullptr;
    QWidget* ahead_ = nullptr;
    QLabel* aheadIcon_ = nullptr;
    QLabel* aheadCount_ = nullptr;
    QWidget* behind_ = nullptr;
    QLabel* behindIcon_ = nullptr;
    QLabel* behindCount_ = nullptr;
    QLabel* changes_ = nullptr;
};

} // namespace nerim
