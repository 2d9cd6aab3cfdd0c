// The host workspace view's texts in each interface language: the connection page, the alerts
// and the overview cards, laid out so that nothing is cut or shows the other language.
#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>

#include <core/client/nerim_transport_error.h>
#include <support/gui_shots.h>
#include <ui/nerim_alert_width.h>

#include "host_view_fixture.h"

namespace nerim::test {
namespace {

// Runs the same checks on the host workspace view once per interface language. Each parameter
// pairs a case name with a language code; the fixture writes the code to the defaults before a
// test builds its view, and the tests then compare wording through `english()` or through the
// presence of Han characters. Widths and heights are measured on the laid-out widgets, so a test
// settles the window before it looks. The case name also ends each screenshot's name, which keeps
// the two languages' images apart.
struct LanguageCase {
    const char* name;
    const char* language;
};

void PrintTo(const LanguageCase& c, std::ostream* out) {
    *out << c.name;
}

// One character from U+4E00 to U+9FFF is enough, so Chinese text with Latin words in it counts.
// Full-width punctuation such as "：" (U+FF1A) lies outside the range, and an empty text gives
// false.
bool holdsHan(const QString& text) {
    return std::ranges::any_of(
        text, [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

class HostTextsTest : public HostViewFixture, public ::testing::WithParamInterface<LanguageCase> {
protected:
    // The base set-up has to run first because it provides `defaults_`. The language is stored
    // here, before any test calls `makeView`.
    void SetUp() override {
        HostViewFixture::SetUp();
        defaults_->setValue("nerim.app-language.v1", GetParam().language);
    }
    bool english() const { return std::string_view(GetParam().language) == "en"; }
    // The case name goes last: "connection-page-ssh" is kept as "connection-page-ssh-English" and
    // "connection-page-ssh-Chinese".
    void keep(QWidget& widget, const std::string& name) {
        EXPECT_TRUE(keepShotsAtRatios(widget, shotFolder("NERIM_VIEW_SHOTS", folder_.path()),
                                      name + "-" + GetParam().name));
    }
    // Every line of the label is shown: it is as tall as its text needs at its width.
    static bool showsAllLines(const QLabel& label) {
        // A label without word wrap has no height that depends on its width, so it passes here
        // whatever its size.
        return !label.hasHeightForWidth() || label.height() >= label.heightForWidth(label.width());
    }
    // Qt gives this object name to the label for the informative text and creates it only when
    // such text is set. The result can be null, so callers assert on it before use.
    static QLabel* messageLabel(QMessageBox& box) {
        return box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    }
};

TEST_P(HostTextsTest, NerimConnectionPageShortensALongNameAndNotesTheTunnel) {
    // The name comes to 11 + 120 + 25 = 156 characters and must be set before the view is built.
    hostName_ = "build-farm-" + std::string(120, 'x') + "-eu-west.example.internal";
    makeView(NerimHostProtocol::nerim);
    settle();
    QWidget& page = view_->connectionPage();
    QLabel& title = view_->connectionTitle();
    EXPECT_TRUE(title.text().contains(QString::fromStdString(hostName_)));
    // The title keeps within the page: shortened in the middle, not cut at both ends.
    const QRect shown(title.mapTo(&page, QPoint(0, 0)), title.size());
    EXPECT_TRUE(page.rect().contains(shown)) << shown.x() << "," << shown.width();
    // If the long name stretched the page, the title would still lie inside it; this bound catches
    // a page that has outgrown the window.
    EXPECT_LE(page.width(), window_->width());
    auto* note = page.findChild<QLabel*>(QStringLiteral("connectionNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(holdsHan(note->text()), !english()) << note->text().toStdString();
    EXPECT_TRUE(showsAllLines(*note));
    keep(*window_, "connection-page-nerim");
}

// Shells of an SSH host are channels of their own connection: no shared tunnel to speak of.
TEST_P(HostTextsTest, SSHConnectionPageHasNoTunnelNote) {
    makeView(NerimHostProtocol::ssh);
    settle();
    auto* note = view_->connectionPage().findChild<QLabel*>(QStringLiteral("connectionNote"));
    ASSERT_NE(note, nullptr);
    // The label exists for SSH hosts too and is merely hidden, so the test looks it up first and
    // then checks its visibility.
    EXPECT_FALSE(note->isVisible());
    keep(*window_, "connection-page-ssh");
}

TEST_P(HostTextsTest, ConnectErrorAlertSpeaksTheInterfaceLanguage) {
    makeView();
    workspace_->setIdentityProvider([]() -> asio::awaitable<NerimIdentity> {
        // The `co_return` after the throw is never reached, but it makes the lambda a coroutine.
        // Without it the exception would leave the call itself instead of surfacing when the
        // provider is awaited.
        throw NerimTransportError::native("Name or service not known");
        co_return NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    });
    view_->connectHost();
    ASSERT_TRUE(waitFor([&] { return view_->errorAlert() != nullptr; }));
    settle();
    QMessageBox& alert = *view_->errorAlert();
    EXPECT_EQ(alert.text(), english() ? "Connection Error" : "连接错误");
    // Only the sentence around the native error is translated; the error's own words stay the same
    // in both languages.
    EXPECT_EQ(alert.informativeText(), english()
                                           ? "The QUIC connection failed: Name or service not known"
                                           : "QUIC 连接失败：Name or service not known");
    ASSERT_EQ(alert.buttons().size(), 1);
    EXPECT_EQ(alert.buttons().front()->text(), english() ? "OK" : "知道了");
    QLabel* message = messageLabel(alert);
    ASSERT_NE(message, nullptr);
    EXPECT_GE(message->width(), nerimAlertTextWidth);
    EXPECT_TRUE(showsAllLines(*message));
    keep(alert, "connect-error-alert");
}

TEST_P(HostTextsTest, EndShellQuestionIsWideEnoughToRead) {
    startServer();
    makeView();
    connect();
    const std::string id = createShellFromOverview();
    view_->selectTab(TabID::home());
    ASSERT_TRUE(waitFor([&] { return view_->terminalCard(id) != nullptr; }));
    settle();
    QWidget* card = view_->terminalCard(id);
    // Titles, paths and numbers come from the shell; the texts of our own follow the language.
    for (auto* label : card->findChildren<QLabel*>()) {
        // Only the English run can test this: a Chinese card may rightly hold labels without Han
        // characters, such as a path or a number.
        if (english() && label->isVisible()) {
            EXPECT_FALSE(holdsHan(label->text())) << label->text().toStdString();
        }
    }
    keep(*window_, "overview-cards");
    auto* trash = card->findChild<QAbstractButton*>(QStringLiteral("结束终端"));
    ASSERT_NE(trash, nullptr);
    trash->click();
    ASSERT_NE(view_->confirmationDialog(), nullptr);
    settle();
    QMessageBox& question = *view_->confirmationDialog();
    QLabel* message = messageLabel(question);
    ASSERT_NE(message, nullptr);
    EXPECT_GE(message->width(), nerimAlertTextWidth);
    EXPECT_TRUE(showsAllLines(*message));
    // A few lines, not a narrow column of four or more.
    EXPECT_LT(message->heightForWidth(message->width()), 4 * message->fontMetrics().lineSpacing());
    EXPECT_EQ(holdsHan(question.informativeText()), !english());
    keep(question, "end-shell-question");
    question.reject();
    // The first dialog must be gone from the view before the rename sheet is opened from the same
    // card.
    ASSERT_TRUE(waitFor([&] { return view_->confirmationDialog() == nullptr; }));

    auto* rename = card->findChild<QAbstractButton*>(QStringLiteral("编辑终端名称"));
    ASSERT_NE(rename, nullptr);
    rename->click();
    ASSERT_TRUE(
        waitFor([&] { return view_->renameDialog() && view_->renameDialog()->isVisible(); }));
    settle();
    QDialog& sheet = *view_->renameDialog();
    EXPECT_EQ(sheet.windowTitle(), english() ? "Edit Shell Name" : "编辑 Shell 名称");
    for (auto* label : sheet.findChildren<QLabel*>()) {
        EXPECT_TRUE(showsAllLines(*label)) << label->text().toStdString();
        if (english()) {
            EXPECT_FALSE(holdsHan(label->text())) << label->text().toStdString();
        }
    }
    keep(sheet, "rename-shell-sheet");
    sheet.reject();
}

// The suffix function turns the case name into the test's name, so it must be unique and hold only
// characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Languages, HostTextsTest,
                         ::testing::Values(LanguageCase{"English", "en"},
                                           LanguageCase{"Chinese", "zh-Hans"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim::test
