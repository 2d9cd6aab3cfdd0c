/*
 * Turns the visible part of a terminal screen into draw data, rebuilding as few rows as it can. A
 * frame build first checks what the whole row cache depends on, then plans each visible row,
 * queuing glyphs for those that must be built, and then builds or reuses the rows in a second
 * pass. Depending on the buffering mode, rows end up as buffers of their own or as lists joined
 * into one frame. The cursor is built last, on top of the same texture caches. The host is held
 * weakly, so the entry points lock it and give an empty result when it is gone.
 */
#include <cmath>
#include <span>

#include <terminal/bidi/terminal_bidi.h>
#include <terminal/render/gl/gl_terminal_renderer.h>

namespace brisel {

namespace {

// A null result has two meanings: an empty list leaves complete alone, while a failed allocation
// clears it. The count is 0 in both cases. The flag is never set back to true here, so a caller
// sets it once and passes it through a chain of calls.
template <typename Record>
SharedGlBuffer bufferOf(GlDevice& device, const std::vector<Record>& list, std::int64_t& count,
                        bool& complete) {
    count = 0;
    if (list.empty()) {
        return nullptr;
    }
    auto buffer = device.makeBuffer(std::as_bytes(std::span(list)));
    if (!buffer) {
        complete = false;
        return nullptr;
    }
    count = static_cast<std::int64_t>(list.size());
    return buffer;
}

template <typename Record>
void append(std::vector<Record>& to, const std::vector<Record>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

void appendFrame(FrameDrawData& frame, const RowDrawData& row) {
    append(frame.backgroundCells, row.backgroundCells);
    append(frame.powerlineJoinCells, row.powerlineJoinCells);
    append(frame.glyphCellsGray, row.glyphCellsGray);
    append(frame.glyphCellsColor, row.glyphCellsColor);
    append(frame.decorationCells, row.decorationCells);
    append(frame.underImageDraws, row.underImageDraws);
    append(frame.placeholderImageDraws, row.placeholderImageDraws);
    append(frame.overImageDraws, row.overImageDraws);
    append(frame.otherImageDraws, row.otherImageDraws);
}

} // namespace

// Both ends of the range are inclusive. With 100 lines, top row 90 and 24 screen rows, the last
// row is min(113, 99), so the result is 90 to 99. A top row beyond the last line gives nullopt.
std::optional<std::pair<BufferRow, BufferRow>> visibleRowRange(const ScreenReader& screen) {
    const std::int64_t count = screen.lineCount();
    if (count < 1) {
        return std::nullopt;
    }
    const BufferRow yDisp = screen.topRow();
    const BufferRow last = std::min(yDisp + screen.rows() - 1, BufferRow(count - 1));
    if (last < yDisp) {
        return std::nullopt;
    }
    return std::pair{yDisp, last};
}

std::unique_ptr<GlTerminalRenderer> GlTerminalRenderer::make(std::shared_ptr<GlDevice> device,
                                                             std::weak_ptr<GlRendererHost> host,
                                                             AtlasLog log) {
    // The strong reference stays alive until the function returns, and the constructor relies on
    // that: it locks the host again and uses the result without a check.
    const auto view = host.lock();
    if (!device || !view) {
        return nullptr;
    }
    TextureCaches::Atlases atlases;
    atlases.grayscale = GlyphAtlas::make(device, 1024, GlyphAtlas::maxAtlasSize(*device, false),
                                         GlyphAtlasFormat::grayscale, log);
    atlases.color = GlyphAtlas::make(device, 1024, GlyphAtlas::maxAtlasSize(*device, true),
                                     GlyphAtlasFormat::bgra, log);
    if (!atlases.grayscale || !atlases.color) {
        return nullptr;
    }
    return std::unique_ptr<GlTerminalRenderer>(
        new GlTerminalRenderer(std::move(device), std::move(host), std::move(atlases),
                               view->textLayout().fontService().library(), std::move(log)));
}

// Construct through make, which guarantees a live host. Members are initialised in the order of
// their declaration, and shaper_ reads host_, so host_ has to stay declared ahead of it.
GlTerminalRenderer::GlTerminalRenderer(std::shared_ptr<GlDevice> device,
                                       std::weak_ptr<GlRendererHost> host,
                                       TextureCaches::Atlases atlases, FT_Library library,
                                       AtlasLog log)
    : device_(device), host_(std::move(host)), caches_(device, std::move(atlases), library),
      shaper_(host_.lock()->textLayout().fontService()), log_(std::move(log)),
      pool_(std::make_shared<BufferPool>(device)) {
    // Cached rows hold atlas coordinates, so they cannot outlive a change of the atlas. The
    // handler can empty the cache in the middle of a frame build, which is why no iterator into it
    // may be kept across glyph work. It captures this, so the renderer must stay at its address.
    caches_.setInvalidationHandler([this] { rowCache_.clear(); });
}

void GlTerminalRenderer::cursorBlinkTick() {
    if (const auto view = host_.lock()) {
        cursorBlinkOn_ = !cursorBlinkOn_;
        view->setNeedsDisplay();
    }
}

std::vector<ImageDrawBuffer>
GlTerminalRenderer::makeImageBuffers(const std::vector<ImageDraw>& draws, bool& complete) {
    std::vector<ImageDrawBuffer> out;
    out.reserve(draws.size());
    for (const ImageDraw& draw : draws) {
        // Draws without a buffer are left out of the result, whether they had no vertices or the
        // allocation failed; complete tells the two apart. The output can therefore be shorter
        // than the input, and indexes do not correspond.
        ImageDrawBuffer b{draw.texture, nullptr, 0};
        b.buffer = bufferOf(*device_, draw.vertices, b.vertexCount, complete);
        if (b.buffer) {
            out.push_back(std::move(b));
        }
    }
    return out;
}

// The result can be drawn even if some buffers failed: those parts are simply absent for this
// frame. The caller looks at complete before it caches the set.
RowDrawBuffers GlTerminalRenderer::makeBuffers(const RowDrawData& data, bool& complete) {
    RowDrawBuffers b;
    b.backgroundBuffer = bufferOf(*device_, data.backgroundCells, b.backgroundCount, complete);
    b.powerlineJoinBuffer =
        bufferOf(*device_, data.powerlineJoinCells, b.powerlineJoinCount, complete);
    b.glyphGrayBuffer = bufferOf(*device_, data.glyphCellsGray, b.glyphGrayCount, complete);
    b.glyphColorBuffer = bufferOf(*device_, data.glyphCellsColor, b.glyphColorCount, complete);
    b.decorationBuffer = bufferOf(*device_, data.decorationCells, b.decorationCount, complete);
    b.underImageBuffers = makeImageBuffers(data.underImageDraws, complete);
    b.placeholderImageBuffers = makeImageBuffers(data.placeholderImageDraws, complete);
    b.overImageBuffers = makeImageBuffers(data.overImageDraws, complete);
    b.otherImageBuffers = makeImageBuffers(data.otherImageDraws, complete);
    b.extent = drawExtent(data);
    return b;
}

std::optional<RowFrameInputs> GlTerminalRenderer::frameInputs(GlRendererHost& view,
                                                              const ScreenReader& screen,
                                                              double scale) const {
    TerminalTextLayout& layout = view.textLayout();
    const auto& cell = layout.cellDimension();
    const FontFacePtr& normal = layout.fontSet().normal;
    // Callers lean on this check: buildFrameDrawData dereferences both the cell and the normal
    // face once it has a value from here.
    if (!cell || !normal) {
        return std::nullopt;
    }
    return RowFrameInputs{screen.topRow(),
                          cell->width,
                          cell->height,
                          std::ceil(normal->descent() + normal->leading()),
                          view.boundsSize().width() * scale,
                          scale};
}

// Builds one row outside the frame path: it neither reads nor fills rowCache_ and does not change
// the row counters.
RowDrawData GlTerminalRenderer::buildRowDrawData(BufferRow row, double scale) {
    const auto view = host_.lock();
    if (!view) {
        return {};
    }
    const ScreenReader screen = view->screen();
    const auto frame = frameInputs(*view, screen, scale);
    if (!frame) {
        return {};
    }
    PlaceholderPlacements placeholders(view->inlineImages(), screen.alternateScreen());
    return RowDrawBuilder(*view, caches_, shaper_).build(row, screen, placeholders, *frame);
}

CursorOverlay GlTerminalRenderer::buildCursorOverlay(const CursorFrameInputs& frame) {
    const auto view = host_.lock();
    if (!view) {
        return {};
    }
    return brisel::buildCursorOverlay(*view, caches_, view->screen(), frame);
}

DrawData GlTerminalRenderer::buildFrameDrawData(double scale) {
    DrawData out;
    // Cleared ahead of the early returns, so a frame that could not be built reports 0 rather than
    // the counts of the frame before.
    rowsBuilt_ = 0;
    rowsUploaded_ = 0;
    const auto view = host_.lock();
    if (!view) {
        return out;
    }
    TerminalTextLayout& layout = view->textLayout();
    caches_.prune(view->inlineImages());
    caches_.rasterizer().fontSmoothing = layout.fontSmoothing();

    const ScreenReader screen = view->screen();
    const auto& cell = layout.cellDimension();
    const FontFacePtr& normal = layout.fontSet().normal;
    const auto inputs = frameInputs(*view, screen, scale);
    if (!inputs) {
        return out;
    }
    const double descent = normal->descent();
    const double leading = normal->leading();
    const QSizeF bounds = view->boundsSize();
    const auto range = visibleRowRange(screen);
    if (!range) {
        return out;
    }
    const auto [first, last] = *range;

    const GlBufferingMode mode = view->glBufferingMode();
    // The aggregated mode never draws from per-row buffers, so they are released while the row
    // data stays. On a switch back, rows that are still valid get buffers made from that data
    // without being built again.
    if (cacheBufferingMode_ != mode) {
        if (mode == GlBufferingMode::perFrameAggregated) {
            for (auto& [row, entry] : rowCache_) {
                entry.buffers.reset();
            }
        }
        cacheBufferingMode_ = mode;
    }

    const InlineImageSource* images = view->inlineImages();
    const bool alternate = screen.alternateScreen();
    const BufferRow yDisp = screen.topRow();
    // Collects the inputs shared by all rows. A difference in any one of them empties the whole
    // cache, so a new setting that affects how rows look must be added here, or old rows would
    // stay on screen.
    CacheSignature signature{scale,
                             cell->width,
                             cell->height,
                             bounds.width(),
                             bounds.height(),
                             screen.rows(),
                             screen.cols(),
                             postScriptName(*normal),
                             normal->pixelSize(),
                             alternate,
                             images != nullptr ? images->stamp() : KittyCacheStamp{},
                             view->bidiHostPolicy()};
    bool cacheValid = true;
    if (!cacheSignature_ || !(*cacheSignature_ == signature)) {
        rowCache_.clear();
        cacheSignature_ = std::move(signature);
        cacheValid = false;
    }
    // Entries are keyed by the line's scroll-invariant row: a line dropped off a full list
    // moves every line list row, not that key. The rows drawn are consecutive: one lookup.
    const ScrollInvariantRow firstKey = screen.scrollInvariantRow(first);
    // If the first visible row 90 has key 500, row 93 has key 503. After a scroll by two lines the
    // same line still has its key, though its place on the screen differs.
    const auto keyOf = [&](BufferRow row) { return firstKey + (row - first); };
    // Drops rows that have left the view, so the cache holds at most one entry per visible row and
    // does not grow with the scrollback.
    std::erase_if(rowCache_, [first = firstKey, last = keyOf(last)](const auto& item) {
        return item.first < first || item.first > last;
    });

    auto dirty = view->takeGlDirtyRange();
    const bool rebuildAll = !(cacheValid && !rowCache_.empty());
    if (!rebuildAll && dirty) {
        // Cuts the range to the visible rows. With rows 90 to 113 visible, a dirty range of 80 to
        // 92 becomes 90 to 92, while 80 to 85 turns into 90 to 85, which is reversed and so
        // dropped.
        dirty = std::pair{std::max(dirty->first, first), std::min(dirty->second, last)};
        if (dirty->first > dirty->second) {
            dirty.reset();
        }
    }

    if (mode == GlBufferingMode::perFrameAggregated) {
        out.frame.emplace();
    }
    PlaceholderPlacements placeholders(images, alternate);
    const RowFrameInputs& frame = *inputs;
    RowDrawBuilder builder(*view, caches_, shaper_);
    const std::int64_t maxParagraph = screen.maximumBidiParagraphRows();

    // What each row reuses is settled first, so that the glyphs of the rows to build go to
    // the render pool before any row is built: the workers render while rows are shaped and
    // built.
    struct RowPlan {
        std::shared_ptr<const BufferLine> lineRef;
        std::uint64_t generation = 0;
        std::int64_t revision = 0;
        bool reusable = false;
        double rowOffset = 0;
        std::optional<RowText> text;
    };
    // Lives until the function returns, so the hold spans both passes and the cursor.
    const TextureCaches::UploadHold uploads(caches_);
    std::vector<RowPlan> plans;
    plans.reserve(static_cast<std::size_t>(last - first + 1));
    for (BufferRow r = first; r <= last; ++r) {
        const VisibleRow visible = screen.line(r);
        RowPlan& plan = plans.emplace_back();
        plan.revision = TerminalBidi::paragraphRevision(r.value(), screen, maxParagraph);
        // Yields null if no shared pointer owns the line. Such a row is built every time and never
        // cached, because there is no identity to compare. Otherwise the plan's reference keeps
        // the line alive through the build.
        plan.lineRef = visible.line.weak_from_this().lock();
        plan.generation = visible.generation;
        const auto found = rowCache_.find(keyOf(r));
        // The same line object is not enough: its content may have changed (generation), the bidi
        // paragraph around it may have changed without touching this line (revision), or the host
        // may have marked the row dirty.
        plan.reusable = found != rowCache_.end() && plan.lineRef &&
                        found->second.lineRef == plan.lineRef &&
                        found->second.generation == visible.generation && !rebuildAll &&
                        found->second.bidiParagraphRevision == plan.revision &&
                        !(dirty && r >= dirty->first && r <= dirty->second);
        // A scroll moved the row on the screen: its lists are drawn moved up by whole pixels
        // (then every position, rounded ones included, moves by exactly that); otherwise, and
        // in the aggregated mode, it is built again.
        const std::int64_t viewRow = r - yDisp;
        // A row cached at view row 5 and now at 3, with cell height 17 and scale 1, gets offset 34
        // and is reused. With a cell height of 16.5, a move by one row gives 16.5, so the row is
        // built again.
        if (plan.reusable && found->second.viewRow != viewRow) {
            plan.rowOffset =
                static_cast<double>(found->second.viewRow - viewRow) * cell->height * scale;
            plan.reusable = mode == GlBufferingMode::perRowPersistent &&
                            std::abs(plan.rowOffset - std::round(plan.rowOffset)) < 1e-9;
        }
        if (!plan.reusable || !found->second.data) {
            plan.text = builder.queueGlyphs(r, screen, frame);
        }
    }

    for (BufferRow r = first; r <= last; ++r) {
        const RowPlan& plan = plans[static_cast<std::size_t>(r - first)];
        const std::shared_ptr<const BufferLine>& lineRef = plan.lineRef;
        const std::int64_t viewRow = r - yDisp;
        // An atlas change earlier in this build may have emptied the cache since.
        const auto found = rowCache_.find(keyOf(r));
        const bool reusable = plan.reusable && found != rowCache_.end();
        double rowOffset = plan.rowOffset;
        RowCacheEntry entry;
        // The copied entry keeps the view row it was built at, and goes back into the cache that
        // way. Offsets are thus measured from the built position each time and do not add up
        // errors over many scrolls.
        if (reusable) {
            entry = found->second;
        } else {
            rowOffset = 0;
            entry.lineRef = lineRef;
            entry.generation = plan.generation;
            entry.bidiParagraphRevision = plan.revision;
            entry.viewRow = viewRow;
        }
        // A row planned for reuse has no queued text. If its entry vanished through an atlas
        // change, it arrives here with a null text pointer and the builder has to manage without
        // one.
        if (!entry.data) {
            entry.data = std::make_shared<const RowDrawData>(
                builder.build(r, screen, placeholders, frame, plan.text ? &*plan.text : nullptr));
            ++rowsBuilt_;
        }
        if (mode == GlBufferingMode::perRowPersistent) {
            bool complete = true;
            if (!entry.buffers) {
                RowDrawBuffers made = makeBuffers(*entry.data, complete);
                ++rowsUploaded_;
                out.rows.push_back(made);
                // A buffer that could not be made is tried again next frame, from the data.
                if (complete) {
                    entry.buffers = std::move(made);
                }
            } else {
                out.rows.push_back(*entry.buffers);
            }
            // Set on this frame's copy alone. The cached buffers were copied or moved apart from
            // it, so one frame's offset does not leak into the next.
            out.rows.back().rowOffset = static_cast<float>(std::round(rowOffset));
        } else {
            appendFrame(*out.frame, *entry.data);
        }
        // Once an atlas grew or reset in this build, what was built mixes old and new
        // coordinates: nothing more is cached, and the frame driver builds the frame again.
        if (lineRef && !caches_.atlasInvalidatedDuringBuild()) {
            rowCache_.insert_or_assign(keyOf(r), std::move(entry));
        }
    }

    // Built anew each frame and kept out of rowCache_, so a blink tick changes the picture without
    // making any row invalid.
    CursorOverlay cursor = brisel::buildCursorOverlay(
        *view, caches_, screen,
        {yDisp, first, last, scale, cell->width, cell->height, descent, leading, cursorBlinkOn_});
    caches_.endQueuedGlyphs();
    out.cursorColorVertices = std::move(cursor.colorVertices);
    out.cursorGlyphVerticesGray = std::move(cursor.glyphVerticesGray);
    out.cursorGlyphVerticesColor = std::move(cursor.glyphVerticesColor);
    return out;
}

} // namespace brisel
