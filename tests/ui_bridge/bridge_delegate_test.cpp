// The bridge's answers to the view's other reports: links, clipboard queries, titles and the
// history request on scrolling.
#include <QClipboard>
#include <QDesktopServices>
#include <QUrl>

#include <support/case_names.h>

#include "bridge_fixture.h"

namespace nerim::test {

// Takes the URLs the desktop would open, in place of a browser or mail program.
class OpenedURLs : public QObject {
    Q_OBJECT

public:
    // Also claims the schemes that the bridge must refuse. If it opened a file or ftp link by
    // mistake, the URL would land in the list and fail the test instead of starting a program.
    OpenedURLs() {
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
        }
    }
    // URL handlers are registered for the whole process, so they are removed here before they
    // could refer to a destroyed object.
    ~OpenedURLs() override {
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    std::vector<QUrl> opened;

public slots:
    // Qt calls this slot by the name given to setUrlHandler, so renaming it compiles but breaks at
    // run time unless that string changes too.
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): found by GoogleTest

using BridgeDelegate = BridgeFixture;

struct LinkCase {
    std::string name;
    std::string link;
    bool opens;
};

class Links : public BridgeFixture, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(Links, OpenOnlyWebAndMailLinks) {
    const LinkCase& c = GetParam();
    startServer(AttachmentKind::legacy);
    auto bridge = makeBridge(attach(spawnTerminal()));
    OpenedURLs urls;
    // Calls the bridge's link handler directly with the view and some link parameters, so no
    // window or mouse click is needed.
    bridge->openLink(bridge->terminalView(), c.link, {{"id", "x"}});
    if (c.opens) {
        ASSERT_EQ(urls.opened.size(), 1u);
        // The expected URL is built from the link's encoded bytes, so the link must be opened
        // without being altered.
        EXPECT_EQ(urls.opened.front(), QUrl::fromEncoded(QByteArray::fromStdString(c.link)));
    } else {
        // The message is evaluated only when the expectation fails, that is when the list has an
        // entry, so front() is not called on an empty list.
        EXPECT_TRUE(urls.opened.empty()) << urls.opened.front().toString().toStdString();
    }
}

// Needs at least 20 bytes, the length of the fixed prefix, or the unsigned subtraction wraps
// around. For 8192 it appends 8172 letters.
std::string longLink(std::size_t bytes) {
    std::string link = "https://example.com/";
    link.append(bytes - link.size(), 'a');
    return link;
}

// The limits sit between neighbouring cases: 8192 bytes open and 8193 do not. Web links need a
// host, while mailto has none. Scheme case does not matter, but a raw space, a line feed, an
// invisible direction mark or invalid UTF-8 stops the link.
INSTANTIATE_TEST_SUITE_P(
    Schemes, Links,
    ::testing::Values(LinkCase{"httpsWithHost", "https://example.com/a?b=c", true},
                      LinkCase{"upperCaseScheme", "HTTPS://example.com/", true},
                      LinkCase{"httpWithoutHost", "http:///path", false},
                      LinkCase{"httpsWithoutHost", "https:", false},
                      LinkCase{"fileURL", "file:///etc/passwd", false},
                      LinkCase{"ftpURL", "ftp://example.com/", false},
                      LinkCase{"noScheme", "example.com/path", false}, LinkCase{"empty", "", false},
                      LinkCase{"eightThousandOneHundredNinetyTwoBytes", longLink(8'192), true},
                      LinkCase{"eightThousandOneHundredNinetyThreeBytes", longLink(8'193), false},
                      LinkCase{"leftToRightMark", "https://example.com/\u200Ea", false},
                      LinkCase{"lineFeed", "https://example.com/\na", false},
                      LinkCase{"notUTF8", "https://example.com/\xff", false},
                      LinkCase{"spaceIsNotStrict", "https://example.com/a b", false},
                      LinkCase{"mailto", "mailto:someone@example.com", true}),
    [](const auto& info) { return info.param.name; });

// A mail program would attach whatever local file the link names.
TEST_F(BridgeDelegate, MailLinksOpenWithoutAttachments) {
    startServer(AttachmentKind::legacy);
    auto bridge = makeBridge(attach(spawnTerminal()));
    OpenedURLs urls;
    bridge->openLink(bridge->terminalView(),
                     "mailto:a@example.com?attach=~/.ssh/id_rsa&subject=hi&"
                     "ATTACHMENT=%2Fetc%2Fpasswd&%61ttach=x",
                     {});
    ASSERT_EQ(urls.opened.size(), 1u);
    // Three of the four fields go. Names are compared regardless of case and after
    // percent-decoding: %61 is "a", so %61ttach counts as attach. The harmless subject stays.
    EXPECT_EQ(urls.opened.front().toString(), QStringLiteral("mailto:a@example.com?subject=hi"));
}

TEST_F(BridgeDelegate, AProgramsClipboardQueryGetsNoContents) {
    startServer(AttachmentKind::legacy);
    auto attachment = attach(spawnTerminal());
    auto bridge = makeBridge(attachment);
    surface_->showBridge(bridge);
    showWindow();
    // Puts known text on the clipboard, so that a wrongly given answer would have contents to
    // show.
    QGuiApplication::clipboard()->setText(QStringLiteral("secret"));
    // The query as a program would write it, then a device-status query whose answer shows
    // that the view has handled everything before it.
    bridge->writeOutput("\x1b]52;c;?\x07\x1b[5n");
    const std::string id = attachment->attachmentID();
    ASSERT_TRUE(waitFor([&] { return inputReceived(id).find("\x1b[0n") != std::string::npos; }));
    // Compares the whole input: an answer to the clipboard query would stand before the status
    // reply and make the two differ.
    EXPECT_EQ(inputReceived(id), "\x1b[0n");
    // Asks the bridge directly as well, so the refusal is shown to be its own and not just the
    // result of an unanswered sequence.
    EXPECT_EQ(bridge->readClipboard(bridge->terminalView()), std::nullopt);
}

TEST_F(BridgeDelegate, TitlesAreTrimmedAndEmptyOnesAreNotReported) {
    startServer(AttachmentKind::legacy);
    auto bridge = makeBridge(attach(spawnTerminal()));
    // Attaching may already have reported titles, so the checks count from here.
    const auto before = reports().titles.size();
    bridge->writeOutput("\x1b]0;  vim\n\x07");
    bridge->writeOutput("\x1b]0; \t \x07");
    // Calls the report directly, so the bridge's trimming of carriage returns and line feeds is
    // checked without the emulator's parsing in between.
    bridge->titleChanged(bridge->terminalView(), "\r\n  less  \r\n");
    // Three titles were sent but only two are reported: the one made of blanks and a tab is empty
    // once trimmed.
    ASSERT_EQ(reports().titles.size(), before + 2);
    EXPECT_EQ(reports().titles[before], "vim");
    EXPECT_EQ(reports().titles[before + 1], "less");
}

struct ScrollCase {
    std::string name;
    AttachmentKind kind;
    std::int64_t topRow;
    bool requests;
};

class ScrollHistory : public BridgeFixture, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollHistory, AsksForOlderRowsNearTheTopOfASemanticTerminal) {
    const ScrollCase& c = GetParam();
    StreamingPlan plan;
    plan.answerHistory = false; // the loaded rows stay as they are
    auto& server = startServer(c.kind, plan, false);
    const std::string terminal = spawnTerminal();
    // Prints 400 rows, more than the 200 history rows pushed later, so that older rows remain for
    // the bridge to ask for.
    server.writeToTerminal(terminal,
                           "i=0; while [ $i -lt 400 ]; do i=$((i+1)); echo row$i; done\n");
    ASSERT_TRUE(server.waitForScreen(terminal, [](const std::vector<std::string>& rows) {
        return std::any_of(rows.begin(), rows.end(),
                           [](const std::string& row) { return row == "row400"; });
    }));
    auto attachment = attach(terminal);
    auto bridge = makeBridge(attachment);
    surface_->showBridge(bridge);
    showWindow();
    NerimNativeTerminalView& view = bridge->terminalView();
    if (c.kind == AttachmentKind::semantic) {
        // Sends only part of the history. The rows before it are the ones a request would fetch.
        server.pushState(attachment->attachmentID(), StatePush{.includedHistoryRows = 200});
        ASSERT_TRUE(waitFor([&] { return view.emulator().screen().lineCount() > 200; }))
            << view.emulator().screen().lineCount() << " lines, "
            << bridge->replica().loadedPrimaryRows().size() << " loaded"
            << ::testing::PrintToString(reports().disconnects);
        // Without older rows on the server there would be nothing to request, and the case
        // expecting no request would pass for the wrong reason.
        ASSERT_TRUE(bridge->replica().moreHistoryBefore());
    } else {
        // A legacy terminal gets its scrollback from plain output, so 300 local lines make row 0 a
        // real position far above the visible screen.
        std::string rows;
        for (int i = 1; i <= 300; ++i) {
            rows += "local" + std::to_string(i) + "\r\n";
        }
        bridge->writeOutput(rows);
        ASSERT_TRUE(waitFor([&] { return view.emulator().screen().lineCount() > 200; }));
    }

    view.scrollTo(brisel::BufferRow(c.topRow), false);
    // Makes sure the view really stands at the wanted row and did not move to another, since the
    // cases differ by a single row.
    ASSERT_EQ(view.viewportPosition(), (std::pair{brisel::BufferRow(c.topRow), false}));
    const std::string id = attachment->attachmentID();
    // Recounts over all commands received so far, so the result is a running total and not the
    // number since the last call.
    const auto historyRequests = [&] {
        const auto all = commands(id);
        return std::count_if(all.begin(), all.end(), [](const v1::TerminalCommand& command) {
            return command.has_history_page();
        });
    };
    if (c.requests) {
        ASSERT_TRUE(waitFor([&] { return historyRequests() == 1; }));
        // Scrolling up also stops the view from following new output.
        EXPECT_FALSE(bridge->replica().followsOutput());
    } else {
        // Typed input after the scroll arrives after any request the scroll made.
        view.insertText("z");
        ASSERT_TRUE(waitFor([&] { return inputReceived(id) == "z"; }));
        EXPECT_EQ(historyRequests(), 0);
    }
}

// Row 64 is the last that triggers a request and row 65 the first that does not. The legacy case
// sits at the very top, so its lack of a request comes from the attachment kind and not from the
// distance.
INSTANTIATE_TEST_SUITE_P(
    TopRows, ScrollHistory,
    ::testing::Values(ScrollCase{"semanticAtRow64", AttachmentKind::semantic, 64, true},
                      ScrollCase{"semanticAtRow65", AttachmentKind::semantic, 65, false},
                      ScrollCase{"legacyAtRow0", AttachmentKind::legacy, 0, false}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nerim::test

#include "bridge_delegate_test.moc"
