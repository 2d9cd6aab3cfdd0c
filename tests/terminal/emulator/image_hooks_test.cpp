// The inline-image code reaches the emulator only through TerminalImageHooks; this stand-in
// records what the terminal hands it, in place of the sixel and kitty image code.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

// Every call appends to one string and closes its entry with ';', so a single comparison checks
// which hooks were called, with what, and in which order.
struct RecordingHooks : TerminalImageHooks {
    struct Sixel : DcsHandler {
        // The handler keeps a reference, so the hooks must outlive it; the test holds them in a
        // shared_ptr to its end.
        explicit Sixel(RecordingHooks& hooks) : hooks(hooks) {}
        void hook(ByteSpan, const Params&, std::uint8_t) override { hooks.log += "hook;"; }
        void put(ByteSpan data) override {
            hooks.log += std::string(data.begin(), data.end()) + ";";
        }
        void unhook() override { hooks.log += "unhook;"; }
        RecordingHooks& hooks;
    };
    std::unique_ptr<DcsHandler> makeSixelHandler(Terminal&) override {
        return std::make_unique<Sixel>(*this);
    }
    void handleKittyGraphicsCommand(Terminal&, ByteSpan payload) override {
        log += "kitty:" + std::string(payload.begin(), payload.end()) + ";";
    }
    void removeAllImages(Terminal&) override { log += "removeAll;"; }
    void pruneAlternateScreenImages(Terminal&) override { log += "prune;"; }
    std::string log;
};

TEST(ImageHooks, SixelKittyAndScreenChangesReachTheHooks) {
    auto hooks = std::make_shared<RecordingHooks>();
    auto delegate = std::make_shared<RecordingDelegate>();
    TerminalOptions options;
    options.cols = 10;
    options.rows = 3;
    TerminalServices services;
    services.imageHooks = hooks;
    Terminal terminal(delegate, options, std::move(services));
    // The kitty text arrives without the 'G' that introduces it: "_Ga=T;AAAA" is logged as
    // "a=T;AAAA". Each put adds its own ';', so the expected log also requires the sixel data to
    // come in one piece.
    terminal.feed(std::string_view(DCS "q#0!3~" ST ESC "_Ga=T;AAAA" ST CSI "2J" CSI "?1049h" CSI
                                       "?1049l" DCS "1$qm" ST));
    EXPECT_EQ(hooks->log, "hook;#0!3~;unhook;kitty:a=T;AAAA;removeAll;prune;prune;");
    EXPECT_EQ(delegate->replies, DCS "1$r0m" ST) << "DECRQSS is the terminal's own";
}

TEST(ImageHooks, WithoutHooksImagesAreIgnored) {
    Harness h(10, 2);
    // With no hooks installed both payloads must be swallowed without printing anything or moving
    // the cursor, which leaves "x" alone on the screen.
    h.feed(DCS "q#0!3~" ST ESC "_Ga=T" ST "x");
    EXPECT_EQ(h.screenText(), "x");
}

} // namespace
} // namespace brisel::testing
