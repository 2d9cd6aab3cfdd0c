/*
 * Checks the page of rule cards against a live model: what the cards show, where they sit, and
 * what clicks, keys and model changes do. A test stores its rules, makes the model and then calls
 * showPage(), in that order, because the page is built over model_. Later changes go through
 * model_ directly or through the page's own editor, and the cards have to follow. Tests that need
 * a listener also connect the model and use a loopback target.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <support/gui_shots.h>
#include <support/loopback_tcp.h>
#include <ui/forwarding/nerim_forwarding_pages.h>
#include <ui/forwarding/nerim_port_card.h>
#include <ui/forwarding/nerim_port_editor.h>
#include <ui/forwarding/nerim_ports_view.h>
#include <ui/nerim_palette.h>

#include "forwarding_view_fixture.h"

namespace nerim {
namespace {

using test::ForwardingViewFixture;

class PortsPage : public ForwardingViewFixture {
protected:
    // Call after makeModel(). Nothing here puts the page into a layout, so page and window are
    // each given their size by hand.
    NerimPortsView& showPage(int width = 900) {
        page_ = makeNerimPortsPage(context(), model_,
                                   [this](const UUID& id) { selected_.push_back(id); });
        page_->setParent(window_.get());
        page_->resize(width, 640);
        window_->resize(width, 640);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *page_;
    }

    // Names and target ports count up together: a count of 3 gives "rule 0" on 3000, "rule 1" on
    // 3001 and "rule 2" on 3002.
    std::vector<NerimTCPForwardRule> rules(int count) {
        std::vector<NerimTCPForwardRule> made;
        made.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            made.push_back(rule("rule " + std::to_string(i), static_cast<std::uint16_t>(3000 + i)));
        }
        return made;
    }

    void TearDown() override {
        // The page is a child of window_ but owned by page_. It has to go first, or a destroyed
        // window would delete it and page_ would do so again.
        page_.reset();
        ForwardingViewFixture::TearDown();
    }

    std::unique_ptr<NerimPortsView> page_;
    std::vector<UUID> selected_;
};

// A number of stored rules and whether the page still offers to add one.
struct AddCardCase {
    const char* name;
    int rules;
    bool addCard;
    friend void PrintTo(const AddCardCase& c, std::ostream* out) { *out << c.name; }
};

class PortsPageAddCard : public PortsPage, public ::testing::WithParamInterface<AddCardCase> {};

TEST_P(PortsPageAddCard, ShowsWhileFewerThanEightRules) {
    storeRules(rules(GetParam().rules));
    makeModel();
    auto& page = showPage();
    EXPECT_EQ(static_cast<int>(page.cards().size()), GetParam().rules);
    EXPECT_EQ(page.addCard() != nullptr, GetParam().addCard);
    // For two booleans, unequal to the negation means equal: the add card can be found by its name
    // exactly when addCard() returns one.
    EXPECT_NE(named(page, qtext("添加映射")) != nullptr, !GetParam().addCard);
}

// Seven rules leave one place and so the card; eight leave none.
INSTANTIATE_TEST_SUITE_P(Cases, PortsPageAddCard,
                         ::testing::Values(AddCardCase{"NoRules", 0, true},
                                           AddCardCase{"SevenRules", 7, true},
                                           AddCardCase{"EightRules", 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortsPage, ColumnsFollowTheWidth) {
    storeRules(rules(3));
    makeModel();
    auto& page = showPage(900);
    // Resize and layout events need a turn of the event loop before positions and sizes can be
    // read.
    QTest::qWait(20);
    // 900 less margins of 48 and the scroll bar leaves room for three columns of 256.
    EXPECT_EQ(page.columns(), 3);
    const auto cards = page.cards();
    // The same y means that both cards share a row.
    EXPECT_EQ(cards[0]->y(), cards[1]->y());
    EXPECT_GE(cards[0]->width(), NerimPortsView::minimumColumnWidth);
    EXPECT_EQ(cards[0]->height(), 112);
    // QRect::right() is x + width - 1, hence the extra 1. A card at x 0 with a width of 256 has
    // its right at 255, and a neighbour at 268 gives 268 - 255 - 1 = 12.
    EXPECT_EQ(cards[1]->x() - cards[0]->geometry().right() - 1, 12);
    // 560 less the margins of 48 leaves at most 512, while two columns with their gap need 256 +
    // 12 + 256 = 524, so a single column remains.
    page_->resize(560, 640);
    window_->resize(560, 640);
    QTest::qWait(20);
    EXPECT_EQ(page.columns(), 1);
    // The second card now sits below the first with the same gap; bottom() is one less than y +
    // height, just as right() is for x.
    EXPECT_EQ(page.cards()[1]->y() - page.cards()[0]->geometry().bottom() - 1, 12);
}

TEST_F(PortsPage, TheCardAndItsDetailButtonOpenTheTabAndTheOtherButtonsOnlyThemselves) {
    auto stored = rule("web", 3000);
    storeRules({stored});
    makeModel();
    auto& page = showPage();
    auto* card = page.cards().at(0);
    click(card->cardButton());
    click(card->detailButton());
    // Each opening is reported, so the id comes twice, while the model keeps one tab for the rule.
    EXPECT_EQ(selected_, (std::vector<UUID>{stored.id, stored.id}));
    EXPECT_EQ(card->cardButton()->accessibleName(), "web");
    EXPECT_EQ(model_->detailTabs(), std::vector<UUID>{stored.id});
    card->cardButton()->setFocus();
    // Space presses a focused button in Qt, which makes this the third selection.
    QTest::keyClick(card->cardButton(), Qt::Key_Space);
    EXPECT_EQ(selected_.size(), 3u);
    click(card->editButton());
    // Still three: a click on the edit button must not count as one on the card around it as well.
    EXPECT_EQ(selected_.size(), 3u);
    ASSERT_NE(page.editing().editor(), nullptr);
    EXPECT_EQ(page.editing().editor()->windowTitle(), qtext("编辑映射"));
    page.editing().editor()->reject();
    // Lets events left by closing the editor run before the next click.
    QTest::qWait(10);
    click(card->deleteButton());
    EXPECT_EQ(selected_.size(), 3u);
    ASSERT_NE(page.editing().confirmation(), nullptr);
    page.editing().confirmation()->reject();
    // The keyboard reaches the same buttons.
    card->editButton()->setFocus();
    QTest::keyClick(card->editButton(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.editing().editor() != nullptr; }));
}

TEST_F(PortsPage, TabVisitsEachCardAndItsButtonsThenTheAddCard) {
    storeRules(rules(1));
    makeModel();
    auto& page = showPage();
    // This rule arrives while the page is already shown, so its card is made after the first card
    // and the add card. The tab order must place it between them all the same.
    model_->save(rule("second", 4000));
    std::vector<QWidget*> chain;
    QWidget* start = page.cards()[0]->cardButton();
    QWidget* widget = start;
    // Qt links widgets into a ring of focus, so the walk ends on coming back to start. Widgets
    // that do not take Tab, or would not show with the page, are passed over; the limit of 20
    // bounds the list.
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&page)) {
            chain.push_back(widget);
        }
        widget = widget->nextInFocusChain();
    } while (widget != start && chain.size() < 20);
    const auto cards = page.cards();
    const std::vector<QWidget*> expected{cards[0]->cardButton(),
                                         cards[0]->detailButton(),
                                         cards[0]->toggle(),
                                         cards[0]->editButton(),
                                         cards[0]->deleteButton(),
                                         cards[1]->cardButton(),
                                         cards[1]->detailButton(),
                                         cards[1]->toggle(),
                                         cards[1]->editButton(),
                                         cards[1]->deleteButton(),
                                         page.addCard()};
    // Further stops after the add card are allowed, so only the first eleven are compared. The
    // size check keeps the iterator arithmetic below within the vector.
    ASSERT_GE(chain.size(), expected.size());
    EXPECT_EQ(std::vector<QWidget*>(chain.begin(), chain.begin() + expected.size()), expected);
}

TEST_F(PortsPage, TheAddCardOpensTheTemplateAndASavedRuleBecomesACard) {
    makeModel();
    auto& page = showPage();
    click(page.addCard());
    auto* editor = page.editing().editor();
    ASSERT_NE(editor, nullptr);
    // The form starts from a template that can be saved as it is; the test adds just a name.
    EXPECT_EQ(editor->windowTitle(), qtext("添加映射"));
    EXPECT_EQ(editor->targetHostField()->text(), "127.0.0.1");
    EXPECT_EQ(editor->targetPortField()->text(), "3000");
    EXPECT_TRUE(editor->nameField()->text().isEmpty());
    EXPECT_TRUE(editor->automaticSwitch()->isChecked());
    EXPECT_FALSE(editor->restoreSwitch()->isChecked());
    editor->nameField()->setText("docs");
    click(editor->saveButton());
    ASSERT_EQ(model_->rules().size(), 1u);
    ASSERT_EQ(page.cards().size(), 1u);
    EXPECT_EQ(page.cards()[0]->title(), "docs");
    // An automatic rule has no local port before it listens, so the card shows a text in place of
    // an address.
    EXPECT_EQ(page.cards()[0]->localAddress(), qtext("启动后自动分配"));
    EXPECT_EQ(page.cards()[0]->remoteAddress(), "127.0.0.1:3000");
}

TEST_F(PortsPage, ANinthRuleShowsTheLimitInTheEditor) {
    storeRules(rules(7));
    makeModel();
    auto& page = showPage();
    // A rule saved from elsewhere fills the eighth place while the form is open.
    click(page.addCard());
    auto* editor = page.editing().editor();
    ASSERT_NE(editor, nullptr);
    model_->save(rule("eighth", 4000));
    // The eighth rule takes the add card away although the form it opened is still there, so the
    // limit has to be caught when that form is saved.
    EXPECT_EQ(page.addCard(), nullptr);
    click(editor->saveButton());
    // The model's exception reaches the editor with its full text, prefix included.
    EXPECT_EQ(editor->error(),
              QString::fromStdString("unexpected Nerim message: " + text("最多保存 8 个端口映射")));
    EXPECT_EQ(model_->rules().size(), 8u);
    click(editor->cancelButton());
    EXPECT_EQ(model_->rules().size(), 8u);
}

TEST_F(PortsPage, LocalAddressesAndTheIconFollowTheListener) {
    test::LoopbackTarget target([](int fd) { test::loopback::readToEnd(fd); });
    auto automatic = rule("automatic", target.port());
    auto fixed = rule("fixed", target.port(), 8080);
    storeRules({automatic, fixed});
    makeModel();
    auto& page = showPage();
    const auto cards = page.cards();
    EXPECT_EQ(cards[0]->localAddress(), qtext("启动后自动分配"));
    EXPECT_EQ(cards[1]->localAddress(), "127.0.0.1:8080");
    EXPECT_EQ(cards[0]->iconColor(), NerimPalette::accent());
    // Connected only now, so the checks above see cards without a listener: a placeholder for the
    // automatic rule, the chosen port for the fixed one.
    connectModel();
    model_->start(automatic.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->listener(automatic.id) != nullptr; }));
    // The port of an automatic rule cannot be known beforehand, so the expected address is built
    // from the listener.
    const auto port = model_->listener(automatic.id)->port();
    EXPECT_EQ(cards[0]->localAddress(), QStringLiteral("127.0.0.1:%1").arg(port));
    EXPECT_EQ(cards[0]->iconColor(), NerimPalette::live());
    model_->stop(automatic.id);
    // No wait after stop(): colour and address must be back by the time it returns.
    EXPECT_EQ(cards[0]->iconColor(), NerimPalette::accent());
    EXPECT_EQ(cards[0]->localAddress(), qtext("启动后自动分配"));
}

// A rule that cannot listen because its local port is taken says why on its card, not only on
// its detail page; a good start clears it.
TEST_F(PortsPage, ARuleWhosePortIsTakenShowsTheReasonOnItsCard) {
    test::LoopbackTarget target([](int fd) { test::loopback::readToEnd(fd); });
    // The target already listens on this local port, so the rule cannot bind it.
    auto taken = rule("taken", target.port(), target.port());
    storeRules({taken});
    makeModel();
    auto& page = showPage();
    connectModel();
    model_->start(taken.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->error(taken.id).has_value(); }));
    auto* card = page.cards().front();
    const std::string reason = *model_->error(taken.id);
    // Matches a part only, since the full sentence is the system's.
    EXPECT_NE(reason.find("in use"), std::string::npos) << reason;
    EXPECT_EQ(card->stopReason().toStdString(), reason);
    EXPECT_TRUE(test::keepShotsAtRatios(
        *window_, test::shotFolder("NERIM_VIEW_SHOTS", folder_.path()), "ports-taken-port"));

    // The same id without a fixed port, so the save replaces the rule and the next start can bind.
    // The failed rule was not listening, so saving alone does not start it.
    auto freed = taken;
    freed.localPort.reset();
    model_->save(freed);
    model_->start(freed.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->listener(freed.id) != nullptr; }));
    // A listener is not enough; the old reason must be gone from the card too.
    EXPECT_TRUE(page.cards().front()->stopReason().isEmpty());
}

} // namespace
} // namespace nerim
