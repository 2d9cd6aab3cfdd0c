/*
 * Shows the application model's keys as rows and lets the generate, import, rename and delete
 * buttons open a prompt, dialog or file chooser that, once confirmed, starts a coroutine on the
 * GUI executor. Results come back through the model's change notice, which rebuilds the rows if
 * the key list differs from shownKeys_. Generation also reports to the sheet, to end the busy
 * label. Tasks hold the model by shared pointer, and the one that needs the sheet holds a
 * QPointer, so they can finish after it has closed. For a re-import, recoveringKey_ carries the
 * record from the row's button to the file chooser's answer.
 */
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <core/identity/nerim_key_algorithm.h>
#include <ui/hosts/nerim_key_manager_view.h>
#include <ui/nerim_alert_width.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>

#include "key_file.h"
#include "sheet_look.h"

namespace nerim {
namespace {

using hosts::qt;

// Runs `work` to its end. It is a parameter, so it lives in this frame: a coroutine lambda's
// captures stay valid only while the lambda object does.
template <class F>
asio::awaitable<void> runTask(F work) {
    try {
        co_await work();
    } catch (const std::exception&) {
    }
}

// Starts `work` as a task of its own on the GUI executor; nothing keeps or cancels it, and the
// model reports its own failures.
template <class F>
void startTask(GuiExecutor gui, F work) {
    asio::co_spawn(asio::any_io_executor(gui), runTask(std::move(work)), asio::detached);
}

// Generation is awaited, whatever its outcome, before the busy label goes.
asio::awaitable<void> generateKey(std::shared_ptr<NerimAppModel> model, std::string name,
                                  QPointer<NerimKeyManagerView> view) {
    // Caught here rather than left to runTask(), because a failed generation must still reach the
    // code below and enable the button again.
    try {
        co_await model->generateKey(std::move(name), NerimKeyAlgorithm::ed25519);
    } catch (const std::exception&) {
    }
    // The sheet can be closed and deleted while the key is being made; the QPointer is then null
    // and there is no label left to clear.
    if (view) {
        view->finishGenerating();
    }
}

// Reads the chosen file on the blocking pool, never on the GUI thread, then imports it.
asio::awaitable<void> importKeyFile(std::shared_ptr<NerimAppModel> model,
                                    std::shared_ptr<BlockingPool> pool, std::filesystem::path file,
                                    std::string name, std::optional<UUID> replacing) {
    // The path is copied into the closure, which runs on another thread. The limit is 1 << 20 =
    // 1,048,576 bytes; a regular file one byte larger is refused by its size alone.
    auto read = [file] { return hosts::readKeyFile(file, NerimKeyManagerView::largestKeyFile); };
    std::vector<std::uint8_t> bytes;
    try {
        bytes = co_await pool->run(std::move(read));
    } catch (...) {
        // The read happens outside the model, so its failure has to be handed over explicitly,
        // whether the file could not be opened or was too large. The import below is then skipped.
        model->failKeyOperation(std::current_exception());
        co_return;
    }
    co_await model->importKey(std::move(bytes), std::move(name), replacing);
}

// The prominent, accent-filled form of a button.
void makeProminent(QPushButton& button) {
    // HexArgb keeps the alpha of the two disabled colours; a plain name() would drop it and make
    // them opaque.
    const auto accent = NerimPalette::accent();
    button.setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1; "
                       "border-radius: 5px; padding: 3px 12px; }"
                       "QPushButton:focus { border-color: white; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:disabled { background: %3; border-color: %3; color: %4; }")
            .arg(accent.name(), accent.darker(120).name(),
                 nerimWithOpacity(accent, 0.55).name(QColor::HexArgb),
                 QColor(255, 255, 255, 200).name(QColor::HexArgb)));
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // A frame without a shape paints nothing by itself, so the filled Window colour is the line.
    // That colour is taken from the parent once, when the line is made.
    line->setAutoFillBackground(true);
    auto palette = line->palette();
    palette.setColor(QPalette::Window, nerimDividerColor(parent->palette()));
    line->setPalette(palette);
    return line;
}

} // namespace

NerimKeyManagerView::NerimKeyManagerView(NerimKeyManagerContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(620, 460);
    resize(620, 460);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(10);
    title_ = hosts::label(nerimFont(NerimTextStyle::headline), this);
    header->addWidget(title_);
    header->addSpacing(8);
    header->addStretch(1);
    generateButton_ = new QPushButton(this);
    generateButton_->setAutoDefault(false);
    makeProminent(*generateButton_);
    header->addWidget(generateButton_);
    importButton_ = new QPushButton(this);
    importButton_->setAutoDefault(false);
    importButton_->setIcon(
        context_.symbols.icon("square.and.arrow.down", palette().color(QPalette::ButtonText), 14));
    header->addWidget(importButton_);
    stack->addLayout(header);
    stack->addWidget(divider(this));

    emptyState_ = new QWidget(this);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->addStretch(1);
    auto* emptySymbol = new QLabel(emptyState_);
    const auto secondary = nerimSecondaryColor(palette());
    emptySymbol->setPixmap(context_.symbols.pixmap(
        "key", hosts::flattened(secondary, palette().color(QPalette::Window)), 36, 2.0));
    emptySymbol->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptySymbol);
    emptyTitle_ = hosts::label(nerimFont(NerimTextStyle::title3), emptyState_);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle_);
    emptyDescription_ = hosts::label(nerimFont(NerimTextStyle::body), emptyState_);
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setWordWrap(true);
    hosts::tint(*emptyDescription_, secondary);
    empty->addWidget(emptyDescription_);
    empty->addStretch(1);
    stack->addWidget(emptyState_, 1);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget(scroll);
    listStack_ = new QVBoxLayout(list_);
    listStack_->setContentsMargins(16, 4, 16, 8);
    listStack_->setSpacing(4);
    // This stretch stays the last item of the list's layout: it pushes the rows to the top, and
    // showKeys() inserts before it.
    listStack_->addStretch(1);
    scroll->setWidget(list_);
    stack->addWidget(scroll, 1);
    listArea_ = scroll;

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(16, 8, 16, 12);
    footer->addStretch(1);
    doneButton_ = new QPushButton(this);
    doneButton_->setDefault(true);
    footer->addWidget(doneButton_);
    stack->addLayout(footer);

    QObject::connect(generateButton_, &QPushButton::clicked, this,
                     [this] { showGeneratePrompt(); });
    QObject::connect(importButton_, &QPushButton::clicked, this,
                     [this] { showImporter(std::nullopt); });
    QObject::connect(doneButton_, &QPushButton::clicked, this, &QDialog::accept);

    // The callback is not told what changed, so the lists are compared: rebuilding for an
    // unrelated change would discard the rows, and with them a text selection in a public key.
    modelSubscription_ = context_.model->changed().observe([this] {
        if (context_.model->keys() != shownKeys_) {
            showKeys();
        }
    });
    retranslate();
    showKeys();
    context_.language.follow(*this, [this] { retranslate(); });
}

NerimKeyManagerView::~NerimKeyManagerView() = default;

void NerimKeyManagerView::retranslate() {
    const auto& l10n = context_.localization;
    setWindowTitle(qt(l10n.text("密钥管理")));
    title_->setText(qt(l10n.text("密钥管理")));
    // Passing the current state changes nothing but the language: the button carries one of two
    // texts, and this writes the one that fits.
    setGenerating(generating_);
    importButton_->setText(qt(l10n.text("导入")));
    doneButton_->setText(qt(l10n.text("完成")));
    emptyTitle_->setText(qt(l10n.text("没有密钥")));
    emptyDescription_->setText(
        qt(l10n.text("生成推荐的 Ed25519 Key，或导入自动识别算法的 OpenSSH 私钥。")));
    for (auto* row : rows_) {
        row->retranslate();
    }
}

void NerimKeyManagerView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        // The closure captures the model's shared pointer rather than `this`, so the reload can
        // outlive the sheet.
        startTask(context_.gui, [model = context_.model] { return model->reloadKeys(); });
    }
}

void NerimKeyManagerView::showKeys() {
    shownKeys_ = context_.model->keys();
    for (auto* row : rows_) {
        // deleteLater() keeps an old row valid until the event loop runs again, in case the
        // rebuild was reached from one of its own buttons; hide() takes it off the screen at once,
        // so old and new rows are not shown together.
        row->deleteLater();
        row->hide();
    }
    rows_.clear();
    for (auto* line : dividers_) {
        line->deleteLater();
        line->hide();
    }
    dividers_.clear();
    for (const auto& record : shownKeys_) {
        // Each action holds its own copy of what it needs from the record, since shownKeys_ is
        // replaced by the next rebuild.
        NerimKeyRowActions actions{
            [publicKey = record.publicKey] {
                auto* clipboard = QGuiApplication::clipboard();
                clipboard->clear();
                clipboard->setText(qt(publicKey));
            },
            [this, record] { showRenamePrompt(record); },
            [this, record] { showImporter(record); },
            [this, record] { confirmDelete(record); },
        };
        auto* row = new NerimKeyRow(context_.localization, context_.symbols, record,
                                    std::move(actions), list_);
        if (!rows_.empty()) {
            auto* line = divider(list_);
            // Old rows may still be in the layout, so the position is counted from the end. With
            // two old rows, their divider and the stretch, count() is 4 and the new item goes in
            // at 3, just before the stretch.
            listStack_->insertWidget(listStack_->count() - 1, line);
            dividers_.push_back(line);
        }
        listStack_->insertWidget(listStack_->count() - 1, row);
        rows_.push_back(row);
    }
    emptyState_->setVisible(shownKeys_.empty());
    listArea_->setVisible(!shownKeys_.empty());
}

void NerimKeyManagerView::setGenerating(bool generating) {
    generating_ = generating;
    const auto& l10n = context_.localization;
    // Disabled for the whole run, so that one generation at a time can start from this sheet;
    // finishGenerating() enables it again.
    generateButton_->setEnabled(!generating);
    generateButton_->setText(qt(l10n.text(generating ? "生成中…" : "生成")));
    generateButton_->setIcon(generating ? context_.symbols.icon("hourglass", Qt::white, 14)
                                        : context_.symbols.icon("plus", Qt::white, 14));
}

void NerimKeyManagerView::showGeneratePrompt() {
    auto* prompt = new NerimKeyNamePrompt(
        {},
        [this](std::string name) {
            setGenerating(true);
            startTask(context_.gui, [model = context_.model, name = std::move(name),
                                     view = QPointer<NerimKeyManagerView>(this)] {
                return generateKey(model, name, view);
            });
        },
        this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    auto retranslatePrompt = [this, prompt] {
        const auto& l10n = context_.localization;
        prompt->setTexts(qt(l10n.text("生成新密钥")),
                         qt(l10n.text("为这把 Ed25519 密钥填写一个便于识别的名称。")),
                         qt(l10n.text("密钥名称")), qt(l10n.text("生成")), qt(l10n.text("取消")));
    };
    retranslatePrompt();
    // The prompt, not the sheet, is passed here, because the closure holds a raw pointer to the
    // prompt, which is deleted on close while the sheet lives on.
    context_.language.follow(*prompt, retranslatePrompt);
    // The QPointer turns null when WA_DeleteOnClose deletes the prompt, so generatePrompt() needs
    // no reset by hand.
    generatePrompt_ = prompt;
    prompt->open();
}

void NerimKeyManagerView::showRenamePrompt(const NerimKeyRecord& record) {
    // The row that asked may be replaced while the prompt is open, so the confirm closure copies
    // `record` instead of keeping the reference.
    auto* prompt = new NerimKeyNamePrompt(
        record.name,
        [this, record](std::string name) {
            startTask(context_.gui, [model = context_.model, record, name = std::move(name)] {
                return model->renameKey(record, name);
            });
        },
        this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    auto retranslatePrompt = [this, prompt] {
        const auto& l10n = context_.localization;
        prompt->setTexts(qt(l10n.text("重命名密钥")),
                         qt(l10n.text("重命名不会更换密钥，也不会影响已引用它的 Host。")),
                         qt(l10n.text("密钥名称")), qt(l10n.text("保存")), qt(l10n.text("取消")));
    };
    retranslatePrompt();
    context_.language.follow(*prompt, retranslatePrompt);
    renamePrompt_ = prompt;
    prompt->open();
}

void NerimKeyManagerView::confirmDelete(const NerimKeyRecord& record) {
    // A generated key exists nowhere else: one mis-click must not lose it.
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    auto* remove = box->addButton(QString(), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QString(), QMessageBox::RejectRole);
    // Return and Escape both land on cancel, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    auto retranslateBox = [this, box, remove, cancel, name = record.name] {
        const auto& l10n = context_.localization;
        const auto title = qt(l10n.format("删除密钥“%@”？", {name}));
        box->setWindowTitle(title);
        box->setText(title);
        box->setInformativeText(
            qt(l10n.text("私钥会从系统密钥环中永久删除；引用它的 Host 将无法登录。")));
        nerimWidenAlert(*box);
        remove->setText(qt(l10n.text("删除密钥")));
        cancel->setText(qt(l10n.text("取消")));
    };
    // A destructive action reads in red.
    auto removePalette = remove->palette();
    removePalette.setColor(QPalette::ButtonText, QColor(0xE5, 0x48, 0x4D));
    remove->setPalette(removePalette);
    retranslateBox();
    // Wide enough that the message keeps to two or three lines.
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        // These are the names Qt gives the box's own labels. The informative one is created by
        // setInformativeText(), so this has to come after retranslateBox(); a label that is not
        // found is skipped.
        if (auto* label = box->findChild<QLabel*>(QLatin1String(name))) {
            label->setMinimumWidth(320);
        }
    }
    context_.language.follow(*box, retranslateBox);
    QObject::connect(remove, &QPushButton::clicked, this, [this, id = record.id] {
        startTask(context_.gui, [model = context_.model, id] { return model->deleteKey(id); });
    });
    deleteConfirmation_ = box;
    box->open();
}

void NerimKeyManagerView::showImporter(std::optional<NerimKeyRecord> recovering) {
    // Assigned on every call, also with none: a cancelled chooser leaves its record here, and a
    // plain import afterwards would otherwise take that key's name and id.
    recoveringKey_ = std::move(recovering);
    auto* importer = new QFileDialog(this);
    importer->setAttribute(Qt::WA_DeleteOnClose);
    importer->setWindowModality(Qt::WindowModal);
    importer->setFileMode(QFileDialog::ExistingFile);
    importer->setAcceptMode(QFileDialog::AcceptOpen);
    // Key files are often hidden (~/.ssh): show them. The dialog starts where keys live when
    // there is such a folder, else in the working directory.
    importer->setFilter(importer->filter() | QDir::Hidden);
    const QDir keys(QDir::home().filePath(QStringLiteral(".ssh")));
    if (keys.exists()) {
        importer->setDirectory(keys);
    }
    importer->setWindowTitle(qt(context_.localization.text("导入")));
    QObject::connect(importer, &QFileDialog::fileSelected, this, [this](const QString& file) {
        handleImport(std::filesystem::path(file.toStdString()));
    });
    fileImporter_ = importer;
    importer->open();
}

void NerimKeyManagerView::handleImport(const std::filesystem::path& file) {
    auto recovering = std::move(recoveringKey_);
    // Moving from an optional leaves it engaged, so reset() is what really clears recoveringKey_.
    recoveringKey_.reset();
    // Re-importing a key named "work" from a file "id_new" keeps the name "work" and passes the
    // key's id as `replacing`; a plain import takes its name from defaultImportedKeyName() and
    // passes no id.
    auto name = recovering ? recovering->name : NerimAppModel::defaultImportedKeyName(file);
    std::optional<UUID> replacing;
    if (recovering) {
        replacing = recovering->id;
    }
    startTask(context_.gui,
              [model = context_.model, pool = context_.blockingPool, file, name = std::move(name),
               replacing] { return importKeyFile(model, pool, file, name, replacing); });
}

} // namespace nerim
