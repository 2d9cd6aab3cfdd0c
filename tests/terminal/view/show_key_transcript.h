#pragma once
// kitty's `show_key` kitten as both terminals run it: on a pseudo-terminal of script(1)'s, so
// that everything the kitten writes to its terminal (it writes to /dev/tty, not to standard
// output) lands in a typescript file the test reads back, while the terminal around it still
// sees every mode the kitten sets.
#include <filesystem>
#include <string>
#include <vector>

namespace brisel::testing {

/// The shell command: optionally pushes kitty keyboard flags on the outer terminal (for mode
/// "unchanged"), then runs the kitten in `mode` under script(1) writing `typescript`.
std::string showKeyCommand(const std::string& kitty, const std::string& mode, int pushedFlags,
                           const std::filesystem::path& typescript);

/// Whether the kitten's prompt is in the typescript.
bool showKeyStarted(const std::filesystem::path& typescript);

/// How the kitten shows what it reads: in the legacy modes and "unchanged" a line per read with
/// the bytes (the same keys may come in one read or in several), in mode "kitty" a report per
/// decoded event.
enum class ShowKeyForm { bytes, reports };

/// The transcript cut in units that do not depend on how reads fell: for bytes, each escape
/// sequence and each character of the kitten's quoted form (`\x1b[1;5A`, `a`, `\r`); for
/// reports, each report's lines joined by " | " ("Shift+a PRESS A | CSI 97 : 65 ; 2 ; 65 u |
/// Shifted key: A").
std::vector<std::string> showKeyUnits(const std::filesystem::path& typescript, ShowKeyForm form);

/// The kitten's report lines in a typescript: what follows its prompt, escape sequences
/// removed, split at line ends, blank lines left out. Empty before the
/// prompt has arrived.
std::vector<std::string> showKeyLines(const std::filesystem::path& typescript);

} // namespace brisel::testing
