#pragma once

// The inline images of one terminal: the kitty graphics store, its commands' parsing, media
// and replies, behind the emulator's image hooks; and the read side for the drawing paths.
// Made by the terminal's owner and handed in through TerminalServices::imageHooks.
// Thread: the terminal's; no locks.

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_set>

#include <terminal/emulator/terminal_image_hooks.h>
#include <terminal/images/inline_image_source.h>
#include <terminal/images/kitty_graphics_state.h>
#include <terminal/images/kitty_media.h>

namespace brisel {

class TerminalInlineImages final : public TerminalImageHooks, public InlineImageSource {
    friend struct KittyGraphicsStateTestAccess;

public:
    /// Stored images at most, whatever their bytes: one-pixel transmissions by number must not
    /// grow the tables without end.
    static constexpr std::size_t defaultMaximumImages = 16'384;
    /// The cache limit option's range.
    static constexpr std::int64_t largestCacheLimit = 4'294'967'296;

    explicit TerminalInlineImages(KittyMediaPolicy policy = {},
                                  std::size_t maximumImages = defaultMaximumImages);

    const KittyGraphicsState& kittyGraphicsState() const { return state_; }
    const KittyMediaPolicy& mediaPolicy() const { return policy_; }
    void setPlacementContext(const std::optional<KittyPlacementContext>& context) {
        placementContext_ = context;
    }

    // --- The store ---
    void storeKittyImage(Terminal& terminal, KittyGraphicsPayload payload, std::uint32_t imageId,
                         std::optional<std::uint32_t> imageNumber);
    std::optional<KittyGraphicsImage> touchKittyImage(std::uint32_t imageId);
    void evictKittyImages(Terminal& terminal);
    std::unordered_set<std::uint32_t> referencedKittyImageIds(const Terminal& terminal) const;
    void freeUnreferencedKittyImages(Terminal& terminal);
    void removeKittyImageNumbers(std::uint32_t imageId) { state_.removeImageNumbers(imageId); }

    // --- Commands ---
    void executeKittyCommand(Terminal& terminal, const KittyGraphicsControl& control,
                             ByteSpan payload);
    void transmitKittyImage(Terminal& terminal, const KittyGraphicsControl& control,
                            ByteSpan payload, bool display);

    // TerminalImageHooks
    std::unique_ptr<DcsHandler> makeSixelHandler(Terminal& terminal) override;
    void handleKittyGraphicsCommand(Terminal& terminal, ByteSpan payload) override;
    /// The store half of the complete clear; the terminal has dropped the line images.
    void removeAllImages(Terminal& terminal) override;

    // InlineImageSource
    std::optional<KittyPlaceholderCell>
    placeholderCell(std::u32string_view text, const Attribute::Color& foreground,
                    const std::optional<Attribute::Color>& underlineColor, std::int64_t row,
                    std::int64_t col, const std::optional<KittyPlaceholderCell>& previous,
                    const std::optional<Attribute::Color>& previousForeground,
                    const std::optional<Attribute::Color>& previousUnderlineColor) const override;
    std::vector<KittyPlacementRecord> virtualPlacements(std::uint32_t imageId,
                                                        bool alternateScreen) const override;
    std::optional<StoredPayload> storedPayload(std::uint32_t imageId) const override;
    KittyCacheStamp stamp() const override { return state_.stamp(); }
    const std::optional<KittyPlacementContext>& placementContext() const override {
        return placementContext_;
    }
    void storePlacementRecord(const KittyPlacementRecord& record) override {
        state_.putPlacement(record);
    }

private:
    /// A command's payload made an image: from its own bytes (directOnly: whatever its
    /// medium) or from chunks already decoded.
    using PayloadLoader = std::function<KittyPayloadLoad(bool directOnly)>;

    void evictOldestFirst(std::vector<std::uint32_t> ids, std::int64_t limit);
    bool overBounds(std::int64_t limit) const;
    void execute(Terminal& terminal, const KittyGraphicsControl& control,
                 const PayloadLoader& load);
    void transmit(Terminal& terminal, const KittyGraphicsControl& control,
                  const PayloadLoader& load, bool display);

    KittyGraphicsState state_;
    std::optional<KittyPlacementContext> placementContext_;
    const KittyMediaPolicy policy_;
    const std::size_t maximumImages_;
};

} // namespace brisel
