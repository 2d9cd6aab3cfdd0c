#pragma once

// The inline images of one terminal: the kitty graphics store, its commands' parsing, media
// and replies, behind the emulator's image hooks; and the read side for the drawing paths.
// Made by the terminal's owner and handed in through TerminalServices::imageHooks.
// Thread: the terminal's; no locks.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <variant>

#include <terminal/emulator/terminal_image_hooks.h>
#include <terminal/images/inline_image_source.h>
#include <terminal/images/kitty_graphics_state.h>
#include <terminal/images/kitty_line_sweep.h>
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
    /// Placement records at most: virtual placements with a new id each time must not grow
    /// the records (and the scroll re-sync's walk) without end; the oldest goes first.
    static constexpr std::size_t defaultMaximumPlacements = 4'096;
    /// Links of a parent chain at most, so that resolving it never runs deep.
    static constexpr int maximumParentChain = 64;

    explicit TerminalInlineImages(KittyMediaPolicy policy = {},
                                  std::size_t maximumImages = defaultMaximumImages,
                                  std::size_t maximumPlacements = defaultMaximumPlacements);
    TerminalInlineImages(const TerminalInlineImages&) = delete;
    TerminalInlineImages& operator=(const TerminalInlineImages&) = delete;

    const KittyGraphicsState& kittyGraphicsState() const { return state_; }
    const KittyMediaPolicy& mediaPolicy() const { return policy_; }
    /// With a reader, a command that reads a local medium holds the terminal's later output
    /// back, has the reader read it off the terminal's thread and takes effect when the read
    /// finishes; the owner then releases the held output. Without one (a terminal with no GUI
    /// thread to keep free) it reads inside the command.
    void setMediaReader(KittyMediaReader reader) { mediaReader_ = std::move(reader); }
    void setPlacementContext(const std::optional<KittyPlacementContext>& context) {
        placementContext_ = context;
    }

    // --- The store ---
    void storeKittyImage(Terminal& terminal, SharedKittyPayload payload, std::uint32_t imageId,
                         std::optional<std::uint32_t> imageNumber);
    void storeKittyImage(Terminal& terminal, KittyGraphicsPayload payload, std::uint32_t imageId,
                         std::optional<std::uint32_t> imageNumber) {
        storeKittyImage(terminal, std::make_shared<const KittyGraphicsPayload>(std::move(payload)),
                        imageId, imageNumber);
    }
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
    void putKittyImage(Terminal& terminal, const KittyGraphicsControl& control);
    void deleteKittyImages(Terminal& terminal, const KittyGraphicsControl& control);
    /// Shows the image (a virtual record, or a hand-off to the delegate); false after an
    /// error reply.
    bool placeKittyImage(Terminal& terminal, const SharedKittyPayload& payload,
                         const KittyGraphicsControl& control, std::optional<std::uint32_t> imageId,
                         std::optional<std::uint32_t> imageNumber);

    // --- Placements on lines and their records ---
    struct ResolvedAnchor {
        KittyCellPosition position; // absolute row
        bool isRelative = false;
    };
    /// The anchor of a new placement: the cursor, or its parent's position plus H and V.
    std::variant<ResolvedAnchor, std::string_view>
    resolveKittyParent(const Terminal& terminal, const KittyGraphicsControl& control) const;
    void removeKittyPlacement(Terminal& terminal, const KittyPlacementKey& key);
    void removeLineImagesOfKeys(Terminal& terminal, const KittyPlacementKeySet& keys);
    /// Every placement of the alternate or the normal screen goes, then unreferenced images.
    void pruneKittyImages(Terminal& terminal, bool alternate);
    /// Records and strips follow their lines after a scroll.
    void scrollKittyPlacements(Terminal& terminal);

    // TerminalImageHooks
    std::unique_ptr<DcsHandler> makeSixelHandler(Terminal& terminal) override;
    void handleKittyGraphicsCommand(Terminal& terminal, ByteSpan payload) override;
    /// The store half of the complete clear; the terminal has dropped the line images.
    void removeAllImages(Terminal& terminal) override;
    void linesMoved(Terminal& terminal) override { scrollKittyPlacements(terminal); }
    void pruneAlternateScreenImages(Terminal& terminal) override {
        pruneKittyImages(terminal, true);
    }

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
    /// Holds the terminal's output back and hands the medium's read to the reader.
    void startMediaRead(Terminal& terminal, const KittyGraphicsControl& control, ByteSpan payload);

    struct MemoEntry {
        KittyCellPosition position;
        int links = 0; // links from this record to the root of its chain
    };
    using PositionMemo = std::unordered_map<KittyPlacementKey, MemoEntry, KittyPlacementKeyHash>;
    std::optional<MemoEntry> kittyPlacementPosition(const Terminal& terminal,
                                                    const KittyPlacementKey& key,
                                                    const KittyOrigins& origins, PositionMemo& memo,
                                                    KittyPlacementKeySet& visiting,
                                                    int depth) const;
    /// Removes the records matching the predicate; their keys.
    KittyPlacementKeySet
    sweepRecords(const std::function<bool(const KittyPlacementRecord&)>& matches);
    /// Line sweeps and a record sweep, then the strips of every key found.
    void deletePlacements(Terminal& terminal, KittyPlacementKeySet keys,
                          const std::function<bool(const KittyPlacementRecord&)>& records);
    void boundPlacementRecords(Terminal& terminal);
    bool placeVirtual(Terminal& terminal, const KittyGraphicsControl& control,
                      std::optional<std::uint32_t> imageId, std::int64_t pixelOffsetX,
                      std::int64_t pixelOffsetY);

    KittyGraphicsState state_;
    std::optional<KittyPlacementContext> placementContext_;
    const KittyMediaPolicy policy_;
    const std::size_t maximumImages_;
    const std::size_t maximumPlacements_;
    KittyMediaReader mediaReader_;
    /// Lapses with this object: a read finishing later finds out whether it is still here.
    const std::shared_ptr<TerminalInlineImages*> alive_ =
        std::make_shared<TerminalInlineImages*>(this);
};

} // namespace brisel
