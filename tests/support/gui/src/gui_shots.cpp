/*
 * Saves widget pictures as PNG files for people to look at, in folders that environment variables
 * can name; nothing is compared here.
 */
#include <QString>
#include <cstdlib>
#include <system_error>

#include <support/gui_golden.h>
#include <support/gui_shots.h>

namespace nerim::test {

// Only an unset variable selects the fallback.
std::filesystem::path shotFolder(const char* variable, const std::filesystem::path& fallback) {
    const char* configured = std::getenv(variable);
    return configured != nullptr ? std::filesystem::path(configured) : fallback;
}

bool keepShot(const QImage& image, const std::filesystem::path& folder, const std::string& name) {
    std::error_code ignored; // a folder that cannot be made fails the save below
    std::filesystem::create_directories(folder, ignored);
    return image.save(QString::fromStdString((folder / (name + ".png")).string()));
}

bool keepShotsAtRatios(QWidget& widget, const std::filesystem::path& folder,
                       const std::string& name) {
    bool kept = true;
    for (const int ratio : {1, 2}) {
        // The save stands left of `&&`, so the 2x picture is still written after the 1x one
        // failed, while `kept` stays false.
        kept = keepShot(grabAtRatio(widget, ratio), folder,
                        name + "@" + std::to_string(ratio) + "x") &&
               kept;
    }
    return kept;
}

// Does nothing when the variable is unset; a failed save is not reported.
void keepWhenAsked(const QImage& image, const char* variable, const std::string& name) {
    if (const char* folder = std::getenv(variable)) {
        keepShot(image, folder, name);
    }
}

} // namespace nerim::test
