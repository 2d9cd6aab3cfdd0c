#pragma once

// One row of the screen or of the scrollback: cells in one contiguous block owned by the
// line, plus the row's wrap flag, bidi state, line size, prompt marks and images.
//
// Lines are shared objects (std::shared_ptr) identified by identity; `serial` gives that
// identity as a number that is never reused, for caches that must not key on an address.
// Every change that alters what the line shows, or its marks, advances `generation`
// (wrapping); consumers compare it for equality together with the serial.
//
// Thread: the terminal's (main) thread; no locking.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <terminal/model/bidi.h>
#include <terminal/model/char_data.h>
#include <terminal/model/line_flags.h>
#include <terminal/model/semantic.h>
#include <terminal/model/terminal_image.h>

namespace brisel {

class Buffer;
struct BufferHandle;

// DEC line size of a row.
enum class RenderLineMode : std::uint8_t { single, doubleWidth, doubledTop, doubledDown };

class BufferLine : public std::enable_shared_from_this<BufferLine> {
public:
    using CellText = std::function<std::string(const CharData&)>;

    // `cols` cells equal to `fill` (the null cell when absent).
    explicit BufferLine(int cols, std::optional<CharData> fill = std::nullopt,
                        IsWrapped isWrapped = IsWrapped::no,
                        BidiPresentationState bidiState = BidiPresentationState::defaultState());
    // A new line with other's live cells, fill, flags, marks, group and images; no owning
    // buffer, generation and recycle generation 0.
    static std::shared_ptr<BufferLine> initCopy(const BufferLine& other);

    BufferLine(const BufferLine&) = delete;
    BufferLine& operator=(const BufferLine&) = delete;

    // Identity that is unique for the life of the process.
    std::uint64_t serial() const { return serial_; }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t recycleGeneration() const { return recycleGeneration_; }
    // For callers that write into `data()` directly: call it right after the writes, before
    // any other call on the line (the line caches what it knows of its cells per generation).
    void advanceGeneration(std::uint64_t by = 1) { generation_ += by; }
    // For the printing path: advances the generation by `by` after text was written through
    // data() into [start, end), the cell at `start` holding a character of width end - start
    // or every cell of the range holding a single-width character (pass `EachCell::yes`).
    // Keeps contentEnd() known without a scan when it can.
    enum class EachCell : bool { no = false, yes = true };
    void advanceGenerationAfterText(int start, int end, std::uint64_t by, EachCell eachCell) {
        const bool known = contentEndGeneration_ == generation_;
        const bool tailKnown = blankTailGeneration_ == generation_;
        generation_ += by;
        if (tailKnown) {
            blankTailFrom_ = std::max(blankTailFrom_, end);
            blankTailGeneration_ = generation_;
        }
        // Text written after the old end ends where it ends. Single-width text reaching past
        // the old end covers every earlier code, so it ends there too.
        if (known && (start >= contentEnd_ || (eachCell == EachCell::yes && end > contentEnd_))) {
            contentEnd_ = end;
            contentEndGeneration_ = generation_;
        }
    }

    // --- Reading (never changes generation) ---
    int dataSize() const { return dataSize_; }
    int capacity() const { return capacity_; }
    // An index at or past dataSize reads the last live cell.
    const CharData& cell(int index) const {
        static constexpr CharData none = CharData::nullCell();
        if (dataSize_ == 0) {
            return none; // a line without cells has no last cell to clamp to
        }
        return data_[index >= dataSize_ ? dataSize_ - 1 : index];
    }
    int cellWidth(int index) const { return data_[index].width; }
    bool cellHasContent(int index) const;
    bool hasContent() const;
    // Index after the last cell whose code is not 0 (plus its width); 0 when there is none.
    int contentEnd() const;
    // contentEnd() when it is known without reading the cells.
    std::optional<int> cachedContentEnd() const {
        if (contentEndGeneration_ != generation_) {
            return std::nullopt;
        }
        return contentEnd_;
    }
    std::string text(TrimRight trimRight = TrimRight::no, int startCol = 0, int endCol = -1,
                     SkipWideFiller skipWideFiller = SkipWideFiller::no,
                     const CellText& cellText = {}) const;
    std::vector<CharData> cells() const;
    std::span<const CharData> liveCells() const { return {data_.get(), std::size_t(dataSize_)}; }
    // Raw access to the storage (capacity cells). Writers advance the generation themselves.
    CharData* data() { return data_.get(); }
    const CharData* data() const { return data_.get(); }
    const CharData& fillCharacter() const { return fillCharacter_; }
    std::string description() const;

    // --- Writing ---
    // An index at or past dataSize prints a warning and writes the last live cell.
    void setCell(int index, const CharData& cell);
    // Read-modify-write of one cell: reads as `cell`, writes back through `setCell`.
    template <typename F>
    void modifyCell(int index, F&& change) {
        CharData c = cell(index);
        change(c);
        setCell(index, c);
    }
    void fillAll(const CharData& cell);
    void fillRange(int start, int end, const CharData& cell);
    // fillRange(start, dataSize(), cell), with a short path for what an erase to the end of
    // the line mostly meets: a full line whose blank tail is known and holds `cell` already.
    void fillToEnd(int start, const CharData& cell);
    void fillCells(const CharData& cell, int col, int len);
    void insertCells(int pos, int n, int rightMargin, const CharData& fill);
    void deleteCells(int pos, int n, int rightMargin, const CharData& fill);
    void resize(int cols, const CharData& fill);
    // Copies `len` cells of `src` (which may be this line) with the prompt marks of that run.
    void copyCells(BufferLine& src, int srcCol, int dstCol, int len);
    void copyFrom(const BufferLine& other);
    // After cells [from, to] changed: a wide character that lost its right half, or a right
    // half that lost its character, in that range or beside it becomes an empty cell keeping its
    // attribute, as a terminal shows a wide character that an edit cut.
    void blankCutWideCharacters(int from, int to);
    // The same after cells [start, end) were written whole (a fill, or printed characters):
    // only the cells on either side can be cut, so they alone are read.
    void blankCutNeighbours(int start, int end) {
        if ((start > 0 && start <= dataSize_ && data_[start - 1].width == 2) ||
            (end >= 0 && end < dataSize_ && data_[end].width == 0)) {
            blankCutWideCharacters(start, end - 1);
        }
    }
    // The same for 0 <= start < end <= dataSize(), without the bound checks.
    void blankCutNeighboursWithin(int start, int end) {
        if ((start > 0 && data_[start - 1].width == 2) ||
            (end < dataSize_ && data_[end].width == 0)) {
            blankCutWideCharacters(start, end - 1);
        }
    }
    // Asks the processor for the memory clearForReuse will write: the ring recycles its oldest
    // line, long out of the caches, and knows which line comes next.
    void prefetchForReuse() const;
    // Blanks every allocated cell in `attribute`, drops images; used when the ring recycles.
    void clearForReuse(const Attribute& attribute);

    // --- Per-row state; each assignment advances generation ---
    bool isWrapped() const { return isWrapped_; }
    void setIsWrapped(bool wrapped);
    const BidiPresentationState& bidiState() const { return bidiState_; }
    void setBidiState(const BidiPresentationState& state);
    RenderLineMode renderMode() const { return renderMode_; }
    void setRenderMode(RenderLineMode mode);
    const std::optional<TerminalImageList>& images() const { return images_; }
    // Whether the line is linked to the buffer behind `handle` (no reference counting).
    bool isOwnedBy(const std::shared_ptr<BufferHandle>& handle) const {
        return !owningBuffer_.owner_before(handle) && !handle.owner_before(owningBuffer_) &&
               !owningBuffer_.expired();
    }
    void setImages(std::optional<TerminalImageList> images);

    // --- Prompt marks ---
    const std::vector<SemanticMark>& semanticMarks() const { return semanticMarks_; }
    void setSemanticMarks(std::vector<SemanticMark> marks);
    std::optional<std::uint64_t> semanticHardContinuationGroup() const {
        return semanticHardContinuationGroup_;
    }
    // Advances generation only when the value changes.
    void setSemanticHardContinuationGroup(std::optional<std::uint64_t> group);
    void setSemanticMark(SemanticPromptKind kind, std::int64_t column, std::uint64_t group);
    void shiftSemanticMarks(std::int64_t start, std::int64_t delta, std::int64_t end);
    void clampSemanticMarks(std::int64_t cols);
    void clearSemanticState();

    // The buffer whose ring holds the line; null for a free line or once the buffer is gone.
    Buffer* owningBuffer() const;
    void setOwningBuffer(const std::shared_ptr<BufferHandle>& handle) { owningBuffer_ = handle; }

private:
    struct CopyTag {};

public:
    BufferLine(CopyTag, const BufferLine& other);

private:
    // Cell blocks are raw storage from std::allocator: cells are trivially copyable
    // aggregates, created by the copies and fills that write them, so a new block is never
    // initialised twice. The deleter gives back as many cells as were taken.
    struct CellBlockDeleter {
        CellBlockDeleter() noexcept : count(0) {}
        explicit CellBlockDeleter(std::size_t cells) noexcept : count(cells) {}
        std::size_t count;
        void operator()(CharData* cells) const noexcept;
    };
    using CellBlock = std::unique_ptr<CharData[], CellBlockDeleter>;
    static CellBlock allocateCells(int count);

    void reallocate(int cols);
    // A change of row state that leaves the cells alone: a known content end stays known.
    void advanceKeepingCells() {
        const bool known = contentEndGeneration_ == generation_;
        const bool tailKnown = blankTailGeneration_ == generation_;
        ++generation_;
        if (known) {
            contentEndGeneration_ = generation_;
        }
        if (tailKnown) {
            blankTailGeneration_ = generation_;
        }
    }

    bool isWrapped_ = false;
    BidiPresentationState bidiState_;
    RenderLineMode renderMode_ = RenderLineMode::single;
    std::vector<SemanticMark> semanticMarks_;
    std::optional<std::uint64_t> semanticHardContinuationGroup_;
    std::weak_ptr<BufferHandle> owningBuffer_;
    std::uint64_t recycleGeneration_ = 0;
    CellBlock data_;
    int capacity_ = 0;
    int dataSize_ = 0;
    CharData fillCharacter_;
    std::optional<TerminalImageList> images_;
    std::uint64_t generation_ = 0;
    std::uint64_t serial_;
    // contentEnd() of the cells as they were at `contentEndGeneration_`.
    mutable std::uint64_t contentEndGeneration_ = ~std::uint64_t{0};
    mutable int contentEnd_ = 0;
    // While `blankTailGeneration_` equals the generation, the cells [blankTailFrom_, capacity)
    // all equal `blankTailCell_`, so recycling the line clears only the cells before them.
    std::uint64_t blankTailGeneration_ = ~std::uint64_t{0};
    int blankTailFrom_ = 0;
    CharData blankTailCell_;
};

using BufferLinePtr = std::shared_ptr<BufferLine>;

// The out-of-range warning printed by the cell stores.
inline constexpr const char* bufferLineIndexWarning =
    "BufferLine: You passed an index out of range, adjusting to prevent crash, but you should "
    "debug";

} // namespace brisel
