/*
 * Renders glyphs on worker threads, each with its own FreeType library and faces, while the
 * calling thread takes the results by index and may render jobs itself. `begin` opens a batch,
 * `add` appends jobs and wakes the workers, `take` hands out one result, and `end` waits for
 * running jobs before it frees the batch; `render` runs the whole sequence. The mutex guards the
 * batch, its cursor `next` and the job states, and is released while a glyph renders. What a
 * worker made enters the font face's memos in `take`, on the calling thread.
 */
#include <algorithm>
#include <exception>
#include <map>
#include <tuple>

#include <terminal/text/glyph_render_pool.h>

#include "glyph_raster.h"

namespace brisel {

namespace {

struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using OwnedFace = std::unique_ptr<FT_FaceRec_, FaceCloser>;

// A worker's own FreeType library and faces. Members are destroyed in reverse order, so the
// faces go before their library.
class WorkerFonts {
public:
    WorkerFonts() : library_(makeFreeTypeLibrary()) {}

    struct Face {
        OwnedFace face;
        double strikeScale = 1;
        FaceSizes sizes; // of `face`, freed with it
    };

    /// The worker's face of `source`, sized as `FontFace` sizes it; null when it cannot open.
    Face* face(const FontFaceSource& source) {
        // The pixel size is part of the key because sizing changes the face itself: one file used
        // at two sizes needs two faces.
        const auto key = std::make_tuple(source.path, source.index, source.pixelSize);
        if (const auto found = faces_.find(key); found != faces_.end()) {
            return &found->second;
        }
        // Emptying the map frees the faces behind pointers returned earlier, so a caller may use
        // its pointer only until the next call.
        if (faces_.size() >= maximumFaces) {
            faces_.clear();
        }
        FT_Face opened = nullptr;
        if (FT_New_Face(library_.get(), source.path.c_str(), source.index, &opened) != 0) {
            return nullptr;
        }
        Face entry{OwnedFace(opened), detail::applyFaceSize(opened, source.pixelSize), {}};
        return &faces_.emplace(key, std::move(entry)).first->second;
    }

    void setFontSmoothing(bool on) {
        // `smoothing_` starts empty, which differs from both true and false, so the first call
        // reaches the library whatever `on` is.
        if (smoothing_ != on) {
            detail::setStemDarkening(library_.get(), on);
            smoothing_ = on;
        }
    }

private:
    static constexpr std::size_t maximumFaces = 32;
    SharedFreeType library_;
    std::optional<bool> smoothing_;
    std::map<std::tuple<std::string, int, double>, Face> faces_;
};

} // namespace

GlyphRenderPool::GlyphRenderPool(int threadCount, bool callerTakesJobs)
    : threadCount_(std::max(1, threadCount)), callerTakesJobs_(callerTakesJobs) {}

GlyphRenderPool::~GlyphRenderPool() {
    // The batch ends first, so no worker is still writing a job. `stopping_` is then set under the
    // mutex, or a worker about to sleep could miss the wake and the join would hang.
    end();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear(); // joins, while the mutex and conditions still exist
}

int GlyphRenderPool::defaultThreadCount() {
    // The standard lets the core count be 0 when unknown: -1 then clamps to 1. Four cores give 3
    // threads, sixteen give 6.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, 6);
}

void GlyphRenderPool::start() {
    workers_.reserve(static_cast<std::size_t>(threadCount_));
    for (int i = 0; i < threadCount_; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

void GlyphRenderPool::work() {
    std::optional<WorkerFonts> fonts;
    try {
        fonts.emplace();
    } catch (const std::exception&) {
        // Without a library this worker's jobs stay unserved; the caller renders them.
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] {
            return stopping_ || (batch_ != nullptr && batch_->next < batch_->jobs.size());
        });
        if (stopping_) {
            return;
        }
        Batch& batch = *batch_;
        // The cursor passes the job before its state is checked, so a job that is already taken or
        // done is skipped once and not met again.
        Job& job = batch.jobs[batch.next++];
        if (job.state != JobState::waiting) {
            continue; // the caller took it, or it needed nothing
        }
        job.state = JobState::rendering;
        // Counted under the same lock that claimed the job: `end` waits for zero before freeing
        // the batch, which keeps `batch` and `job` valid while the mutex is released.
        ++batch.inFlight;
        const bool smoothing = batch.fontSmoothing;
        lock.unlock();
        // The job's element stays where it is while the caller appends to the batch.
        try {
            if (fonts) {
                fonts->setFontSmoothing(smoothing);
            }
            if (auto* face = fonts ? fonts->face(*job.source) : nullptr) {
                FT_Face ft = face->face.get();
                if (job.wantImage) {
                    job.result.image =
                        detail::rasterizeGlyph(ft, face->sizes, job.source->pixelSize,
                                               face->strikeScale, job.glyph, job.scale);
                }
                if (job.withMetrics) {
                    job.result.metrics = detail::loadGlyphMetrics(ft, face->strikeScale, job.glyph);
                }
                // Reached only when everything asked for was tried without an exception; a face
                // that cannot open leaves it false, and `take` renders the job on the calling
                // thread.
                job.served = true;
            }
        } catch (const std::exception&) {
            job.result = {}; // unserved: the caller renders it
        }
        lock.lock();
        job.state = JobState::done;
        --batch.inFlight;
        // `callerWaits_` changes only under the mutex, so a caller that is going to sleep cannot
        // miss this signal.
        if (callerWaits_) {
            done_.notify_one();
        }
    }
}

void GlyphRenderPool::begin(FT_Library library, bool fontSmoothing) {
    // Finishes a batch left open before replacing it. It must come before the lock, since `end`
    // locks the same mutex.
    end();
    const std::lock_guard lock(mutex_);
    batch_ = std::make_unique<Batch>();
    batch_->library = library;
    batch_->fontSmoothing = fontSmoothing;
}

std::size_t GlyphRenderPool::add(const std::vector<GlyphRenderRequest>& requests) {
    bool anyWork = false;
    std::unique_lock lock(mutex_);
    Batch& batch = *batch_;
    const std::size_t first = batch.jobs.size();
    for (const GlyphRenderRequest& request : requests) {
        Job& job = batch.jobs.emplace_back();
        job.face = request.face;
        // A request without a face still gets a job, done at once with an empty result, so that
        // indexes keep matching the requests.
        if (!request.face) {
            job.wantImage = false;
            job.state = JobState::done;
            job.served = true;
            continue;
        }
        const FontFace& face = *request.face;
        job.source = &face.source();
        job.glyph = request.glyph;
        job.scale = request.scale;
        // Metrics the face already holds are not loaded again, and the result then carries none.
        job.withMetrics = request.withMetrics && !face.hasGlyphMetrics(request.glyph);
        if (!FT_IS_SCALABLE(face.ftFace())) {
            if (const auto* memo = face.renderedColorGlyph(request.glyph, request.scale)) {
                job.result.image = {memo->image, memo->bearingX, memo->bearingY, true};
                job.wantImage = false;
            }
        }
        if (!job.wantImage && !job.withMetrics) {
            job.state = JobState::done;
            job.served = true;
            job.byCaller = true; // nothing to memoise
        }
        anyWork = anyWork || job.state == JobState::waiting;
    }
    // Threads are created at the first batch with real work; one served from memos alone starts
    // none.
    if (anyWork && workers_.empty()) {
        lock.unlock();
        start();
        lock.lock();
    }
    lock.unlock();
    if (anyWork) {
        wake_.notify_all();
    }
    return first;
}

// Entered with the lock held and the job waiting, and left with the lock held, also by exception.
// Setting `rendering` before unlocking keeps the workers off the job. A failure is kept until the
// job is marked done, or a later wait for this job would never finish.
void GlyphRenderPool::renderHere(std::unique_lock<std::mutex>& lock, Job& job) {
    job.state = JobState::rendering;
    job.byCaller = true;
    const FT_Library library = batch_->library;
    const bool smoothing = batch_->fontSmoothing;
    lock.unlock();
    std::exception_ptr failure;
    try {
        const FontFace& face = *job.face;
        if (job.wantImage) {
            job.result.image = renderGlyph(library, face, job.glyph, job.scale, smoothing);
        }
        if (job.withMetrics) {
            job.result.metrics = face.glyphMetrics(job.glyph);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    job.state = JobState::done;
    job.served = true;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Returns once the job at `index` is done; an index past the batch throws. If a worker is
// rendering job 0 and job 2 is the next waiting one, `take(0)` renders job 2 here, then looks at
// job 0 again. The result is moved out, so an index can be taken only once.
GlyphRenderResult GlyphRenderPool::take(std::size_t index) {
    std::unique_lock lock(mutex_);
    Batch& batch = *batch_;
    Job& job = batch.jobs.at(index);
    while (job.state != JobState::done) {
        if (callerTakesJobs_ && job.state == JobState::waiting) {
            renderHere(lock, job);
            break;
        }
        // A worker renders it: meanwhile help with a job no one has started.
        while (callerTakesJobs_ && batch.next < batch.jobs.size() &&
               batch.jobs[batch.next].state != JobState::waiting) {
            ++batch.next;
        }
        if (callerTakesJobs_ && batch.next < batch.jobs.size()) {
            renderHere(lock, batch.jobs[batch.next++]);
            continue;
        }
        callerWaits_ = true;
        // Workers signal for whichever job they finish, so the state of this one is tested again
        // at each wake.
        done_.wait(lock, [&] { return job.state == JobState::done; });
        callerWaits_ = false;
    }
    const FT_Library library = batch.library;
    const bool smoothing = batch.fontSmoothing;
    lock.unlock();
    // Only the calling thread reads the job from here on.
    const FontFacePtr& face = job.face;
    if (!job.served) {
        if (job.wantImage) {
            job.result.image = renderGlyph(library, *face, job.glyph, job.scale, smoothing);
        }
        if (job.withMetrics) {
            job.result.metrics = face->glyphMetrics(job.glyph);
        }
    } else if (face && !job.byCaller) {
        // The same condition under which `add` looks for a memo: only images from fixed-strike
        // faces are remembered, and of those only colour ones.
        if (job.wantImage && job.result.image.isColor && !FT_IS_SCALABLE(face->ftFace())) {
            const GlyphImage& made = job.result.image;
            face->rememberColorGlyph(job.glyph, job.scale,
                                     {made.image, made.bearingX, made.bearingY});
        }
        if (job.withMetrics && job.result.metrics) {
            face->rememberGlyphMetrics(job.glyph, *job.result.metrics);
        }
    }
    return std::move(job.result);
}

// Without a batch it returns at once, so calling it twice is fine. With 10 jobs, the cursor at 6
// and two in flight, jobs 6 to 9 are never started by a worker and the wait is for those two.
void GlyphRenderPool::end() {
    std::unique_lock lock(mutex_);
    if (batch_ == nullptr) {
        return;
    }
    batch_->next = batch_->jobs.size(); // nothing more is started
    callerWaits_ = true;
    done_.wait(lock, [&] { return batch_->inFlight == 0; });
    callerWaits_ = false;
    batch_.reset();
}

std::vector<GlyphRenderResult>
GlyphRenderPool::render(FT_Library library, const std::vector<GlyphRenderRequest>& requests,
                        bool fontSmoothing) {
    begin(library, fontSmoothing);
    std::vector<GlyphRenderResult> out;
    out.reserve(requests.size());
    try {
        const std::size_t first = add(requests);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            out.push_back(take(first + i));
        }
    } catch (...) {
        end(); // the workers may still hold jobs of this batch
        throw;
    }
    end();
    return out;
}

} // namespace brisel
