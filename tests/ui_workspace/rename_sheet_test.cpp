/*
 * Opens the rename sheet with a project name, sends it real key and mouse events, and records what
 * its save callback receives. The tests check the initial state, that Escape discards an edit, and
 * that saving passes the text on unchanged.
 */
#include <QTest>
#include <optional>

#include <ui/workspace/nerim_project_rename_sheet.h>

#include "sheet_fixture.h"

namespace nerim {
namespace {

using test::SheetFixture;

class RenameSheetTest : public SheetFixture {
protected:
    std::unique_ptr<NerimProjectRenameSheet> open(std::string name) {
        // The callback keeps a pointer to the fixture, so the sheet must not outlive it; each test
        // holds the sheet in a local variable.
        auto sheet = std::make_unique<NerimProjectRenameSheet>(
            *localization_, std::move(name),
            [this](std::string typed) { saved_.push_back(std::move(typed)); }, window_.get());
        sheet->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        // Keyboard focus belongs to the active window, so exposure alone isn't enough before keys
        // are sent.
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        return sheet;
    }

    // Keeps each call rather than the last one, so a second save would show as an extra element.
    std::vector<std::string> saved_;
};

TEST_F(RenameSheetTest, TheFieldHasTheFocusWithTheProjectName) {
    auto sheet = open("nerim-shell");
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == &sheet->nameField(); }));
    EXPECT_EQ(sheet->nameField().text().toStdString(), "nerim-shell");
    EXPECT_EQ(sheet->nameField().placeholderText().toStdString(), "留空以使用文件夹名称");
    EXPECT_EQ(sheet->width(), 360);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->saveButton().isDefault());
}

TEST_F(RenameSheetTest, EscapeClosesWithoutSaving) {
    auto sheet = open("nerim-shell");
    // Makes an edit first, so that there is something for Escape to discard.
    QTest::keyClicks(&sheet->nameField(), "x");
    QTest::keyClick(&sheet->nameField(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_TRUE(saved_.empty());
}

struct TypedCase {
    const char* name;
    const char* typed;
    bool byReturn;

    friend void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.name; }
};

class RenameSheetSave : public RenameSheetTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(RenameSheetSave, HandsOverTheTextExactlyAsTyped) {
    const auto& c = GetParam();
    auto sheet = open("old");
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == &sheet->nameField(); }));
    // Clears "old" explicitly, because the empty case then types nothing and would otherwise save
    // the old name.
    sheet->nameField().selectAll();
    QTest::keyClick(&sheet->nameField(), Qt::Key_Backspace);
    QTest::keyClicks(&sheet->nameField(), QString::fromUtf8(c.typed));
    if (c.byReturn) {
        QTest::keyClick(&sheet->nameField(), Qt::Key_Return);
    } else {
        QTest::mouseClick(&sheet->saveButton(), Qt::LeftButton);
    }
    // Comparing the whole vector demands exactly one call and no trimming: " project a " keeps
    // both outer spaces, and an empty field still gives one empty string.
    EXPECT_EQ(saved_, std::vector<std::string>{c.typed});
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenameSheetSave,
                         ::testing::Values(TypedCase{"onlySpacesByReturn", "  ", true},
                                           TypedCase{"emptyByReturn", "", true},
                                           TypedCase{"surroundingSpacesByClick", " project a ",
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
