#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <support/run_command.h>
#include <support/temporary_folder.h>

namespace nerim {
namespace {

// What `cmake --install` puts under a staging prefix, as a packager would run it.
TEST(Install, PutsThePolkitActionBesideTheProgram) {
    test::TemporaryFolder stage;
    const auto result = test::runCommand(
        {"cmake", "--install", NERIM_BUILD_DIR, "--prefix", stage.path().string()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const auto* file : {"bin/nerim-shell", "share/applications/nerim-shell.desktop",
                             "share/icons/hicolor/scalable/apps/nerim-shell.svg",
                             "share/polkit-1/actions/app.nerim-shell.policy"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(stage.path() / file)) << file;
    }
}

} // namespace
} // namespace nerim
