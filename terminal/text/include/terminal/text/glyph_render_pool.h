#pragma once

// Renders a batch of glyphs on a small fixed set of worker threads, for a frame that meets many
// new glyphs at once (a cold screen of ideographs and emoji). FreeType objects are not
// thread-safe, so every worker opens its own library and its own face of each font file; the
// same calls on the same file give `renderGlyph`'s and `FontFace::glyphMetrics`' results
// exactly. The caller's faces are only read for their source; what the workers made is
// memoised on them (metrics, decoded colour glyphs) by the calling thread after the batch.
//
// Thread: owned and called by one thread (the GUI thread), which waits for each batch; the
// workers touch nothing outside the batch they are handed.

#include <condition_variable>
#include <cstddef>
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

    /// A sensible worker count for this machine: a few, never all of its cores.
    static int defaultThreadCount();

private:
    struct Job {
        FontFaceSource source;
        unsigned glyph = 0;
        double scale = 1;
        bool wantImage = true;
        bool withMetrics = false;
        bool done = false;
        bool byCaller = false; // memoised by the caller's own calls
        GlyphRenderResult result;
    };
    struct Batch {
        std::vector<Job> jobs;
        bool fontSmoothing = true;
        // Guarded by the pool's mutex: the next job to take, and jobs taken by workers and
        // not finished.
        std::size_t next = 0;
        int inFlight = 0;
    };
    void start();
    void work();

    int threadCount_;
    bool callerTakesJobs_;
    std::vector<std::jthread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    Batch* batch_ = nullptr;
    std::size_t generation_ = 0;
    bool stopping_ = false;
};

} // namespace brisel
