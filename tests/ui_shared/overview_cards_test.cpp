/*
 * Checks the overview's add card, card surface and icon buttons in two ways: by sampling pixels
 * and comparing them with colours composited from the palette, and by comparing whole renderings
 * with committed images. A shared fixture adds a click counter and a spare widget for the pointer
 * to rest on. Tests build a widget, hand it to place(), move the pointer, wait for the hover state
 * or a fade, and then grab. That order matters, because a grab taken too early shows a colour
 * halfway through the fade.
 */
#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <ostream>

#include <ui/shared/nerim_host_overview_add_card.h>
#include <ui/shared/nerim_overview_card_button.h>
#include <ui/shared/nerim_overview_card_surface.h>
#include <ui/shared/nerim_overview_icon_button.h>

#include "widget_fixture.h"

namespace nerim {
namespace {

using test::Look;

class OverviewCardsTest : public test::WidgetFixture {
protected:
    void SetUp() override {
        // The base SetUp() has to run first: window_ and its layout are used right below.
        WidgetFixture::SetUp();
        // Something outside every card for the pointer to go to.
        away_ = new QWidget(window_.get()); // owned by the window
        window_->layout()->addWidget(away_);
        away_->setMinimumHeight(40);
    }

    // Ends a hover by moving onto away_, which lies in the window but outside the card under test.
    void moveAway() { QTest::mouseMove(away_, away_->rect().center()); }

    // The brightest pixel of a row segment: a dash or a border line under antialiasing.
    static QColor brightest(const QImage& image, int y, int from, int to) {
        QColor best(Qt::black);
        for (int x = from; x < to; ++x) {
            auto seen = image.pixelColor(x, y);
            if (seen.lightness() > best.lightness()) {
                best = seen;
            }
        }
        return best;
    }

    QWidget* away_ = nullptr;
    int clicks_ = 0;
};

// Read once, at the first call, and kept for the rest of the process, so it does not follow a
// later change of look. The tests that use it do not switch the look.
const QColor& window() {
    static const QColor color = NerimPalette::windowBackground();
    return color;
}

TEST_F(OverviewCardsTest, AddCardDisabledUnderThePointer) {
    auto& card = place(
        std::make_unique<NerimHostOverviewAddCard>(context(), "取消", 112, [this] { ++clicks_; }),
        {300, 200});
    card.setEnabled(false);
    QTest::mouseMove(&card, card.rect().center());
    // A disabled card still has to track the pointer; without this wait the border below could be
    // sampled before the hover has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.isHovered(); }, 2000));
    QTest::mouseClick(&card, Qt::LeftButton);
    EXPECT_EQ(clicks_, 0);
    EXPECT_GE(card.height(), 112);
    auto image = test::grabAtRatio(card, 1);
    auto secondary = nerimSecondaryColor(card.palette());
    // The fill stays at 0.035 under the pointer; the border brightens to 0.55, secondary.
    EXPECT_TRUE(near(image.pixelColor(20, card.height() / 2),
                     composite(window(), NerimPalette::accent(), 0.035)))
        << hex(image.pixelColor(20, card.height() / 2));
    auto fill = composite(window(), NerimPalette::accent(), 0.035);
    // Row 0 is the top border, and starting at x = 14 keeps clear of the left corner. The border
    // is translucent, so the expected colour is built in two steps: the accent at 0.035 over the
    // window, then the secondary colour at 0.55 over that. The tolerance of 6 allows for
    // antialiasing.
    EXPECT_TRUE(near(brightest(image, 0, 14, 60), composite(fill, secondary, 0.55), 6))
        << hex(brightest(image, 0, 14, 60));

    // The pointer has not moved since the hover, so enabling alone has to switch the card to its
    // hovered colours: the fill goes from 0.035 to 0.1 and the border from secondary to accent.
    card.setEnabled(true);
    QTest::qWait(20);
    image = test::grabAtRatio(card, 1);
    fill = composite(window(), NerimPalette::accent(), 0.1);
    EXPECT_TRUE(near(image.pixelColor(20, card.height() / 2), fill));
    EXPECT_TRUE(
        near(brightest(image, 0, 14, 60), composite(fill, NerimPalette::accent(), 0.55), 6));
    QTest::mouseClick(&card, Qt::LeftButton);
    // Exactly 1 also shows that the click made while the card was disabled was not kept and
    // delivered later.
    EXPECT_EQ(clicks_, 1);
    EXPECT_EQ(card.accessibleName(), QStringLiteral("取消"));
    EXPECT_EQ(card.toolTip(), QStringLiteral("取消"));
}

// One rendering of the add card. The name serves both as the test's suffix and as the key given to
// looksAsCommitted(), so renaming a case also changes which image it is compared with.
struct AddCardCase {
    const char* name;
    bool enabled;
    bool hovered;
    qreal ratio;
    friend void PrintTo(const AddCardCase& c, std::ostream* out) { *out << c.name; }
};

class AddCardGoldenTest : public OverviewCardsTest,
                          public ::testing::WithParamInterface<AddCardCase> {};

TEST_P(AddCardGoldenTest, LooksAsCommitted) {
    const auto& c = GetParam();
    // Switched before the card is built, so that its title is looked up in English from the start.
    useEnglish();
    auto& card =
        place(std::make_unique<NerimHostOverviewAddCard>(context(), "新建 Shell", 112, [] {}),
              {240, 160});
    card.setEnabled(c.enabled);
    if (c.hovered) {
        QTest::mouseMove(&card, card.rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return card.isHovered(); }, 2000));
    }
    QTest::qWait(20);
    EXPECT_TRUE(looksAsCommitted(card, c.ratio, c.name));
}

INSTANTIATE_TEST_SUITE_P(Cases, AddCardGoldenTest,
                         ::testing::Values(AddCardCase{"add_card_1x", true, false, 1.0},
                                           AddCardCase{"add_card_hovered_2x", true, true, 2.0},
                                           AddCardCase{"add_card_disabled_hovered_2x", false, true,
                                                       2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverviewCardsTest, CardSurfaceFadesInUnderThePointerAndBack) {
    auto surface = std::make_unique<NerimOverviewCardSurface>();
    auto* button = new NerimOverviewCardButton(surface.get()); // owned by the surface
    // With no margins the button covers the whole surface and shares its origin. The test relies
    // on this when it uses one point, `inside`, for both the card and the button.
    auto* layout = new QVBoxLayout(surface.get());             // owned by the surface
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    auto* buttonLayout = new QVBoxLayout(button); // owned by the button
    buttonLayout->setContentsMargins(16, 16, 16, 16);
    buttonLayout->addWidget(new QLabel(QStringLiteral("server-01"))); // owned by the button
    QObject::connect(button, &QAbstractButton::clicked, [this] { ++clicks_; });
    auto& card = place(std::move(surface), {300, 200});
    // Near the right edge at mid-height, away from the label's text, so the sample is plain fill.
    QPoint inside(card.width() - 20, card.height() / 2);
    // Grabs afresh on each call and returns the fill at `inside` together with the brightest of
    // the three leftmost pixels in the middle row, which is where the left border runs.
    auto look = [&] {
        auto image = test::grabAtRatio(card, 1);
        return std::pair{image.pixelColor(inside), brightest(image, card.height() / 2, 0, 3)};
    };
    auto idle = composite(window(), Qt::white, 0.055);
    auto [fill, border] = look();
    EXPECT_TRUE(near(fill, idle)) << hex(fill);
    // At rest the border cannot be told from the fill: both are white at 0.055 over the window.
    EXPECT_TRUE(near(border, idle)) << hex(border);

    QTest::mouseMove(&card, inside);
    // 40 ms is meant to land inside the fade. The sample must be lighter than the idle fill here
    // and darker than the final one below, so a jump straight to the end colour fails. The fade
    // has to be over after 40 + 150 = 190 ms.
    QTest::qWait(40);
    auto [midway, _] = look(); // still fading
    EXPECT_GT(midway.lightness(), idle.lightness());
    QTest::qWait(150);
    auto hovered = composite(window(), Qt::white, 0.085);
    std::tie(fill, border) = look();
    EXPECT_TRUE(near(fill, hovered)) << hex(fill);
    EXPECT_TRUE(near(border, composite(hovered, NerimPalette::accent(), 0.35), 6)) << hex(border);
    EXPECT_LT(midway.lightness(), fill.lightness());

    // Pressing shows the accent at 0.16 at once, releasing takes it away at once.
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    // No wait comes between the press and the grab, so a pressed colour that faded in would fail
    // here. The accent lies over the hovered fill, not over the idle one.
    EXPECT_TRUE(near(look().first, composite(hovered, NerimPalette::accent(), 0.16)));
    QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(near(look().first, hovered));
    EXPECT_EQ(clicks_, 1);
    // The border lies over the button and takes no clicks: the pointer finds the button there.
    EXPECT_EQ(card.childAt(QPoint(0, card.height() / 2)), button);

    moveAway();
    QTest::qWait(200);
    std::tie(fill, border) = look();
    EXPECT_TRUE(near(fill, idle)) << hex(fill);
    EXPECT_TRUE(near(border, idle)) << hex(border);
}

TEST_F(OverviewCardsTest, HoveredSurfaceMatchesGolden) {
    auto surface = std::make_unique<NerimOverviewCardSurface>();
    auto* layout = new QVBoxLayout(surface.get()); // owned by the surface
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(new QLabel(QStringLiteral("deploy@build-01"))); // owned by the surface
    auto& card = place(std::move(surface), {260, 120});
    QTest::mouseMove(&card, card.rect().center());
    // Long enough for the hover fade to finish; an earlier grab would vary from run to run.
    QTest::qWait(250);
    EXPECT_TRUE(looksAsCommitted(card, 2, "card_surface_hovered_2x"));
}

// helpText is what the button is given and toolTip what it must then show. With no help text the
// title takes its place, so "取消" is expected in both cases that pass std::nullopt.
struct IconButtonCase {
    const char* name;
    bool enabled;
    std::optional<std::string> helpText;
    QString toolTip;
    friend void PrintTo(const IconButtonCase& c, std::ostream* out) { *out << c.name; }
};

class IconButtonTest : public OverviewCardsTest,
                       public ::testing::WithParamInterface<IconButtonCase> {};

TEST_P(IconButtonTest, LooksAndNamesAsItIsGiven) {
    const auto& c = GetParam();
    auto holder = std::make_unique<QWidget>();
    auto color = NerimPalette::live();
    // The raw pointer stays valid after the holder is moved into place(): moving a unique_ptr
    // passes on ownership and leaves the widget where it is.
    auto* button = new NerimOverviewIconButton(
        context(), "取消", QStringLiteral("trash"), color, c.helpText, [this] { ++clicks_; },
        holder.get()); // owned by the holder
    button->move(10, 10);
    place(std::move(holder), {80, 120});
    button->setEnabled(c.enabled);
    EXPECT_EQ(button->size(), QSize(28, 28));
    EXPECT_EQ(button->toolTip(), c.toolTip);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("取消"));

    // Three pixels in from the left, halfway down the 28 pixel button: background that the symbol
    // should not reach.
    auto corner = [&] { return test::grabAtRatio(*button, 1).pixelColor(3, 14); };
    // Finds the symbol's strongest green without knowing its shape. At ratio 2 its strokes cover
    // more pixels, so some reach full colour instead of an antialiased mix.
    auto symbolPeak = [&] {
        auto image = test::grabAtRatio(*button, 2);
        int peak = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                peak = std::max(peak, image.pixelColor(x, y).green());
            }
        }
        return peak;
    };
    auto base = window();
    // Measured before the pointer arrives, as the hover background would shift the colours. A
    // disabled symbol is expected at 0.4 opacity over the window.
    auto peak = symbolPeak();
    auto expectedPeak = composite(base, color, c.enabled ? 1.0 : 0.4).green();
    EXPECT_NEAR(peak, expectedPeak, 6);

    QTest::mouseMove(button, button->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isHovered(); }, 2000));
    QTest::qWait(200);
    // A disabled button reports the hover but keeps the bare window colour, both here and while
    // pressed.
    EXPECT_TRUE(near(corner(), c.enabled ? composite(base, color, 0.14) : base)) << hex(corner());
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(near(corner(), c.enabled ? composite(base, color, 0.25) : base)) << hex(corner());
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicks_, c.enabled ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, IconButtonTest,
                         ::testing::Values(IconButtonCase{"enabled_title_as_tooltip", true,
                                                          std::nullopt, QStringLiteral("取消")},
                                           IconButtonCase{"enabled_help_text", true, "取消重连",
                                                          QStringLiteral("取消重连")},
                                           IconButtonCase{"disabled", false, std::nullopt,
                                                          QStringLiteral("取消")}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SheetCase {
    const char* name;
    Look look;
    qreal ratio;
    friend void PrintTo(const SheetCase& c, std::ostream* out) { *out << c.name; }
};

class CardSheetGoldenTest : public OverviewCardsTest,
                            public ::testing::WithParamInterface<SheetCase> {};

// Icon buttons enabled (one under the pointer) and disabled beside an add card and a surface.
TEST_P(CardSheetGoldenTest, LooksAsCommitted) {
    const auto& c = GetParam();
    // Set before the widgets are built, so that they start out with the look's colours.
    useLook(c.look);
    auto sheet = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(sheet.get()); // owned by the sheet
    row->setContentsMargins(8, 8, 8, 8);
    std::vector<NerimOverviewIconButton*> buttons;
    for (const char* icon : {"trash", "pencil", "stop.circle"}) {
        // Created without a parent; addWidget() on the sheet's layout reparents it, and from then
        // on the sheet deletes it.
        buttons.push_back(new NerimOverviewIconButton(context(), "取消", QString::fromLatin1(icon),
                                                      NerimPalette::accent(), std::nullopt,
                                                      [] {})); // owned by the sheet's layout
        row->addWidget(buttons.back());
    }
    // Gives the three buttons one state each: index 0 gets the pointer below, index 1 stays at
    // rest and index 2 is disabled.
    buttons[2]->setEnabled(false);
    auto* disabledCard = new NerimHostOverviewAddCard(context(), "新建 Shell", 80, [] {});
    disabledCard->setEnabled(false);
    row->addWidget(disabledCard); // owned by the sheet
    auto* surface = new NerimOverviewCardSurface;
    auto* inside = new QVBoxLayout(surface);                    // owned by the surface
    inside->addWidget(new QLabel(QStringLiteral("server-01"))); // owned by the surface
    row->addWidget(surface);                                    // owned by the sheet
    auto& placed = place(std::move(sheet), {520, 100});
    QTest::mouseMove(buttons[0], buttons[0]->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return buttons[0]->isHovered(); }, 2000));
    // isHovered() turns true at the start of the fade, so the image needs this further wait to
    // show its end.
    QTest::qWait(200);
    EXPECT_TRUE(looksAsCommitted(placed, c.ratio, c.name));
}

INSTANTIATE_TEST_SUITE_P(Cases, CardSheetGoldenTest,
                         ::testing::Values(SheetCase{"card_sheet_dark_1x", Look::dark, 1.0},
                                           SheetCase{"card_sheet_dark_2x", Look::dark, 2.0},
                                           SheetCase{"card_sheet_light_1x", Look::light, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
