#pragma once

// A real emulator with a TerminalInlineImages behind its hooks and a delegate that records the
// replies: kitty commands go in as escape sequences, replies and the store come out.

#include <memory>
#include <string>
#include <string_view>

#include <terminal/emulator/terminal.h>
#include <terminal/images/terminal_inline_images.h>

namespace brisel::testing {

class ReplyRecorder : public TerminalDelegate {
public:
    void sendReply(Terminal&, ByteSpan bytes) override {
        replies.append(bytes.begin(), bytes.end());
    }
    void currentDirectoryChanged(Terminal&) override {}
    void makeImageFromPixels(Terminal&, Bytes, int, int) override {}
    std::string replies;
};

/// The APC "G" string of a command with these keys and this (already encoded) payload.
std::string kittyCommandBytes(std::string_view keys, std::string_view payload);
/// The replies in `raw`, each without its APC framing, joined by '|'; `raw` is emptied.
std::string takeKittyReplies(std::string& raw);

struct KittyHarness {
    explicit KittyHarness(KittyMediaPolicy policy = {}, TerminalOptions options = {},
                          std::size_t maximumImages = TerminalInlineImages::defaultMaximumImages)
        : images(std::make_shared<TerminalInlineImages>(std::move(policy), maximumImages)) {
        TerminalServices services;
        services.imageHooks = images;
        terminal = std::make_unique<Terminal>(delegate, std::move(options), std::move(services));
    }

    /// One APC "G" command with these keys and this (already encoded) payload.
    KittyHarness& command(std::string_view keys, std::string_view payload = {}) {
        terminal->feed(kittyCommandBytes(keys, payload));
        return *this;
    }
    /// The replies since the last call, each without its APC framing, joined by '|'.
    std::string takeReplies();
    const KittyGraphicsState& state() const { return images->kittyGraphicsState(); }

    std::shared_ptr<ReplyRecorder> delegate = std::make_shared<ReplyRecorder>();
    std::shared_ptr<TerminalInlineImages> images;
    std::unique_ptr<Terminal> terminal;
};

std::string base64(std::string_view bytes);
std::string base64(const Bytes& bytes);
/// zlib's own compressor at the given level.
Bytes zlibCompress(const Bytes& bytes, int level = 6);
Bytes bytesOf(std::string_view text);
/// width * height pixels of `channels` bytes, each byte from its index (a recognisable ramp).
Bytes ramp(std::size_t count);

} // namespace brisel::testing
