#pragma once

// Renders a batch of glyphs on a small fixed set of worker threads, for a frame that meets many
// new glyphs at once (a cold screen of ideographs and emoji). FreeType objects are not
// thread-safe, so every worker opens its own library and its own face of each font file; the
// same calls on the same file give `renderGlyph`'s and `FontFace::glyphMetrics`' results
// exactly. The caller's faces are only read for their source; what the workers made is
// memoised on them (metrics, decoded colour glyphs) by the calling thread after the batch.
//
// Thread: owned and called by one thread (the GUI thread), which takes each result; the
// workers touch nothing outside the batch they are handed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <terminal/text/font_face.h>
#include <terminal/text/glyph_image.h>

namespace brisel {

struct GlyphRenderRequest {
    FontFacePtr face;
    unsigned glyph = 0;
    double scale = 1;
    /// Also load the glyph's unhinted metrics (the wide-glyph fit reads them).
    bool withMetrics = false;
};

struct GlyphRenderResult {
    GlyphImage image;
    std::optional<FontFace::GlyphMetrics> metrics;
};

class GlyphRenderPool {
public:
    /// `threadCount` workers (at least one), started with the first batch; the calling thread
    /// takes jobs of each batch as well.
    /// `callerTakesJobs` off leaves every job to the workers (tests compare their output).
    explicit GlyphRenderPool(int threadCount, bool callerTakesJobs = true);
    ~GlyphRenderPool();
    GlyphRenderPool(const GlyphRenderPool&) = delete;
    GlyphRenderPool& operator=(const GlyphRenderPool&) = delete;

    int threadCount() const { return threadCount_; }

    /// One result per request, in order, as `renderGlyph(library, face, glyph, scale,
    /// fontSmoothing)` and `face.glyphMetrics(glyph)` give them. Blocks until the batch is done.
    /// `library` is the one the caller's faces belong to: a request a worker could not serve
    /// (its face would not open) is rendered with it on the calling thread.
    std::vector<GlyphRenderResult>
    render(FT_Library library, const std::vector<GlyphRenderRequest>& requests, bool fontSmoothing);

    /// The same in steps, for a caller with work of its own meanwhile (the frame build shapes
    /// the next rows while the workers render the glyphs of the first): `begin` ends any batch
    /// running and starts an empty one, `add` appends requests (the index of the first), which
    /// the workers start at once.
    void begin(FT_Library library, bool fontSmoothing);
    std::size_t add(const std::vector<GlyphRenderRequest>& requests);
    /// Result `index` of the running batch, taken once: rendered here if no worker has started
    /// it, else waited for while helping with jobs no one has started.
    GlyphRenderResult take(std::size_t index);
    /// Ends the running batch: jobs not started are dropped, those in flight waited for.
    void end();
    bool running() const { return batch_ != nullptr; }

    /// A sensible worker count for this machine: a few, never all of its cores.
    static int defaultThreadCount();

private:
    enum class JobState { waiting, rendering, done };
    struct Job {
        FontFacePtr face; // the caller's: read on the calling thread only, but for...
        // ... its source, fixed when the face was made and kept alive by `face`: the workers
        // read it in place (a cold frame would copy thousands of paths).
        const FontFaceSource* source = nullptr;
        unsigned glyph = 0;
        double scale = 1;
        bool wantImage = true;
        bool withMetrics = false;
        JobState state = JobState::waiting; // guarded by the mutex
        bool served = false;                // rendered (else the caller renders it when taking it)
        bool byCaller = false;              // memoised by the caller's own calls
        GlyphRenderResult result;
    };
    struct Batch {
        // A deque: a worker's job stays in place while the caller appends.
        std::deque<Job> jobs;
        FT_Library library = nullptr;
        bool fontSmoothing = true;
        // Guarded by the mutex: no job before `next` is waiting; jobs being rendered by
        // workers.
        std::size_t next = 0;
        int inFlight = 0;
    };
    void start();
    void work();
    /// Renders `job` on the calling thread, the mutex released meanwhile.
    void renderHere(std::unique_lock<std::mutex>& lock, Job& job);

    int threadCount_;
    bool callerTakesJobs_;
    std::vector<std::jthread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::unique_ptr<Batch> batch_;
    bool callerWaits_ = false;
    bool stopping_ = false;
};

} // namespace brisel
