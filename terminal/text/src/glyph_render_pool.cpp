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
        const auto key = std::make_tuple(source.path, source.index, source.pixelSize);
        if (const auto found = faces_.find(key); found != faces_.end()) {
            return &found->second;
        }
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
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear(); // joins, while the mutex and conditions still exist
}

int GlyphRenderPool::defaultThreadCount() {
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
        // Without a library this worker's jobs stay undone; the caller renders them.
    }
    std::size_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) {
            return;
        }
        seen = generation_;
        // A worker that wakes after its batch is over finds none (or the next one).
        while (batch_ != nullptr && batch_->next < batch_->jobs.size()) {
            Batch& batch = *batch_;
            Job& job = batch.jobs[batch.next++];
            if (job.done) {
                continue;
            }
            ++batch.inFlight;
            lock.unlock();
            try {
                if (fonts) {
                    fonts->setFontSmoothing(batch.fontSmoothing);
                }
                if (auto* face = fonts ? fonts->face(job.source) : nullptr) {
                    FT_Face ft = face->face.get();
                    if (job.wantImage) {
                        job.result.image =
                            detail::rasterizeGlyph(ft, face->sizes, job.source.pixelSize,
                                                   face->strikeScale, job.glyph, job.scale);
                    }
                    if (job.withMetrics) {
                        job.result.metrics =
                            detail::loadGlyphMetrics(ft, face->strikeScale, job.glyph);
                    }
                    job.done = true;
                }
            } catch (const std::exception&) {
                job.result = {}; // the caller renders it
            }
            lock.lock();
            --batch.inFlight;
        }
        // Jobs left done before the batch began are skipped, so the last one taken is not
        // always the last finished: tell the caller whenever the batch is over.
        if (batch_ != nullptr && batch_->inFlight == 0 && batch_->next >= batch_->jobs.size()) {
            finished_.notify_one();
        }
    }
}

std::vector<GlyphRenderResult>
GlyphRenderPool::render(FT_Library library, const std::vector<GlyphRenderRequest>& requests,
                        bool fontSmoothing) {
    Batch batch;
    batch.fontSmoothing = fontSmoothing;
    batch.jobs.resize(requests.size());
    bool anyWork = false;
    std::exception_ptr failure;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const GlyphRenderRequest& request = requests[i];
        Job& job = batch.jobs[i];
        if (!request.face) {
            job.wantImage = false;
            job.done = true;
            continue;
        }
        const FontFace& face = *request.face;
        job.source = face.source();
        job.glyph = request.glyph;
        job.scale = request.scale;
        job.withMetrics = request.withMetrics && !face.hasGlyphMetrics(request.glyph);
        if (!FT_IS_SCALABLE(face.ftFace())) {
            if (const auto* memo = face.renderedColorGlyph(request.glyph, request.scale)) {
                job.result.image = {memo->image, memo->bearingX, memo->bearingY, true};
                job.wantImage = false;
            }
        }
        job.done = !job.wantImage && !job.withMetrics;
        anyWork = anyWork || !job.done;
    }
    if (anyWork) {
        if (workers_.empty()) {
            start();
        }
        std::unique_lock lock(mutex_);
        batch_ = &batch;
        ++generation_;
        wake_.notify_all();
        // The caller takes jobs too, with its own faces: on a busy machine the workers may not
        // run at once, and the batch is then no slower than rendering glyph by glyph.
        while (callerTakesJobs_ && batch.next < batch.jobs.size()) {
            const std::size_t i = batch.next++;
            Job& job = batch.jobs[i];
            if (job.done) {
                continue;
            }
            lock.unlock();
            job.byCaller = true;
            const FontFace& face = *requests[i].face;
            try {
                if (job.wantImage) {
                    job.result.image =
                        renderGlyph(library, face, job.glyph, job.scale, fontSmoothing);
                }
                if (job.withMetrics) {
                    job.result.metrics = face.glyphMetrics(job.glyph);
                }
            } catch (...) {
                // The workers still hold jobs of this batch: let them finish before it goes.
                failure = std::current_exception();
            }
            job.done = true;
            lock.lock();
            if (failure) {
                batch.next = batch.jobs.size();
            }
        }
        finished_.wait(lock,
                       [&] { return batch.inFlight == 0 && batch.next >= batch.jobs.size(); });
        batch_ = nullptr;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::vector<GlyphRenderResult> out;
    out.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Job& job = batch.jobs[i];
        const FontFacePtr& face = requests[i].face;
        if (!job.done) {
            if (job.wantImage) {
                job.result.image = renderGlyph(library, *face, job.glyph, job.scale, fontSmoothing);
            }
            if (job.withMetrics) {
                job.result.metrics = face->glyphMetrics(job.glyph);
            }
        } else if (face && !job.byCaller) {
            if (job.wantImage && job.result.image.isColor && !FT_IS_SCALABLE(face->ftFace())) {
                const GlyphImage& made = job.result.image;
                face->rememberColorGlyph(job.glyph, job.scale,
                                         {made.image, made.bearingX, made.bearingY});
            }
            if (job.withMetrics && job.result.metrics) {
                face->rememberGlyphMetrics(job.glyph, *job.result.metrics);
            }
        }
        out.push_back(std::move(job.result));
    }
    return out;
}

} // namespace brisel
