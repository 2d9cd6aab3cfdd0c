#pragma once
// Where the view's show_key transcript is meant to differ from kitty's (kitty 0.26), and why:
// the checked-in list the transcript comparison holds the view to. Each entry names the
// transcripts and cases it covers and either turns kitty's units into the view's or gives the
// view's units outright.
#include <string>
#include <vector>

namespace brisel::testing {

struct TranscriptDifference {
    /// Transcript names, space-separated; "*" for all.
    const char* transcripts;
    /// A case name, a prefix ending in "*", or "*".
    const char* cases;
    const char* why;
    /// kitty's units into the view's; null when `view` is given.
    std::vector<std::string> (*fromKitty)(std::vector<std::string> units) = nullptr;
    /// The view's units as the comparison joins them.
    const char* view = nullptr;
};

const std::vector<TranscriptDifference>& transcriptDifferences();

bool differenceCovers(const TranscriptDifference& difference, const std::string& transcript,
                      const std::string& caseName);

} // namespace brisel::testing
