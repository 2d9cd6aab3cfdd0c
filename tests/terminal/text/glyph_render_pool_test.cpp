#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <terminal/text/font_service.h>
#include <terminal/text/glyph_image.h>
#include <terminal/text/glyph_render_pool.h>

#include "text_fixture.h"

namespace brisel {
namespace {

// The faces a cold screen meets: the base face and its bold, a CJK fallback (outlines), a colour
// emoji fallback (a scaled PNG strike).
struct Faces {
    explicit Faces(FontService& fonts) : set(fonts.fontSet(testing::dejaVu(13))) {
        cjk = fonts.fallbackFont(U"\u4E2D", set.normal);
        emoji = fonts.fallbackFont(U"\U0001F468\u200D\U0001F469\u200D\U0001F467", set.normal);
    }
    FontSet set;
    FontFacePtr cjk;
    FontFacePtr emoji;
};

// The pool's fonts beside a service of their own for the references (fresh faces, nothing
// memoised).
struct FacesAndReferences {
    FontService fonts;
    Faces faces{fonts};
    FontService reference;
    Faces referenceFaces{reference};
};

struct Wanted {
    const FontFacePtr* face;
    char32_t scalar;
    bool wide;
};

// Printable ASCII in both weights, ideographs spread over the block, a run of emoji, a space
// (no ink) and a scalar one face lacks (its missing glyph).
std::vector<Wanted> screenful(const Faces& f) {
    std::vector<Wanted> out;
    for (char32_t c = 0x20; c < 0x7F; ++c) {
        out.push_back({&f.set.normal, c, false});
        out.push_back({&f.set.bold, c, false});
    }
    for (char32_t c = 0x4E00; c < 0x9FA0; c += 97) {
        out.push_back({&f.cjk, c, true});
    }
    for (char32_t c = 0x1F600; c < 0x1F650; c += 3) {
        out.push_back({&f.emoji, c, true});
    }
    out.push_back({&f.set.normal, U'\u4E2D', false});
    return out;
}

std::vector<GlyphRenderRequest> requestsFor(const std::vector<Wanted>& wanted, double scale) {
    std::vector<GlyphRenderRequest> out;
    for (const Wanted& w : wanted) {
        const FontFace& face = **w.face;
        out.push_back({*w.face, FT_Get_Char_Index(face.ftFace(), w.scalar), scale, w.wide});
    }
    return out;
}

void expectSameImage(const GlyphImage& got, const GlyphImage& want, const std::string& what) {
    EXPECT_EQ(got.image, want.image) << what;
    EXPECT_EQ(got.image.format(), want.image.format()) << what;
    EXPECT_EQ(got.bearingX, want.bearingX) << what;
    EXPECT_EQ(got.bearingY, want.bearingY) << what;
    EXPECT_EQ(got.isColor, want.isColor) << what;
}

void expectSameMetrics(const FontFace::GlyphMetrics& got, const FontFace::GlyphMetrics& want,
                       const std::string& what) {
    EXPECT_EQ(got.advance, want.advance) << what;
    EXPECT_EQ(got.bounds.x, want.bounds.x) << what;
    EXPECT_EQ(got.bounds.y, want.bounds.y) << what;
    EXPECT_EQ(got.bounds.width, want.bounds.width) << what;
    EXPECT_EQ(got.bounds.height, want.bounds.height) << what;
}

struct BatchCase {
    const char* name;
    double scale;
    bool fontSmoothing;
    int threads;
    bool callerTakesJobs = false;
};

// Cases print as their names.
void PrintTo(const BatchCase& example, std::ostream* out) {
    *out << example.name;
}

class GlyphRenderPoolBatch : public ::testing::TestWithParam<BatchCase> {
protected:
    void SetUp() override { testing::ensureGuiApplication(); }
};

// Each glyph of the batch against the same glyph rendered one by one on the calling thread by
// a service of its own (fresh faces, nothing memoised).
TEST_P(GlyphRenderPoolBatch, GivesTheBitmapsAndMetricsOfTheSerialPath) {
    const BatchCase& c = GetParam();
    FacesAndReferences setup;
    auto& [fonts, faces, reference, referenceFaces] = setup;
    ASSERT_TRUE(faces.cjk && faces.emoji);
    ASSERT_TRUE(faces.emoji->hasColor()) << faces.emoji->source().path;
    ASSERT_FALSE(faces.cjk->hasColor()) << faces.cjk->source().path;

    const auto wanted = screenful(faces);
    const auto requests = requestsFor(wanted, c.scale);
    const auto referenceRequests = requestsFor(screenful(referenceFaces), c.scale);
    GlyphRenderPool pool(c.threads, c.callerTakesJobs);
    // Twice: the second batch meets the workers' faces already open and the memoised colour
    // glyphs and metrics.
    for (int round = 0; round < 2; ++round) {
        const auto results = pool.render(fonts.library(), requests, c.fontSmoothing);
        ASSERT_EQ(results.size(), requests.size());
        int inked = 0;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const std::string what = "round " + std::to_string(round) + ", U+" +
                                     QString::number(wanted[i].scalar, 16).toStdString() + " of " +
                                     requests[i].face->source().path;
            const auto& r = referenceRequests[i];
            expectSameImage(
                results[i].image,
                renderGlyph(reference.library(), *r.face, r.glyph, c.scale, c.fontSmoothing), what);
            inked += results[i].image.image.isNull() ? 0 : 1;
            if (requests[i].withMetrics) {
                EXPECT_TRUE(requests[i].face->hasGlyphMetrics(requests[i].glyph)) << what;
                expectSameMetrics(requests[i].face->glyphMetrics(requests[i].glyph),
                                  r.face->glyphMetrics(r.glyph), what);
            }
        }
        EXPECT_GT(inked, 300);
    }
    // What the pool memoised on the caller's faces is what they render themselves.
    for (std::size_t i = 0; i < requests.size(); i += 7) {
        const auto& q = requests[i];
        const auto& r = referenceRequests[i];
        expectSameImage(
            renderGlyph(fonts.library(), *q.face, q.glyph, c.scale, c.fontSmoothing),
            renderGlyph(reference.library(), *r.face, r.glyph, c.scale, c.fontSmoothing),
            "memoised, request " + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , GlyphRenderPoolBatch,
    ::testing::Values(BatchCase{"OneThreadScale1", 1.0, true, 1},
                      BatchCase{"FourThreadsScale1", 1.0, true, 4},
                      BatchCase{"FourThreadsScale2", 2.0, true, 4},
                      BatchCase{"ThreeThreadsScale1_5WithoutSmoothing", 1.5, false, 3},
                      BatchCase{"TwoThreadsAndTheCaller", 1.0, true, 2, true}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

// Switching the smoothing between batches reaches every worker: stem darkening changes CFF
// outlines (the CJK face), so a worker left on the old setting would differ.
TEST(GlyphRenderPool, FollowsTheSmoothingSettingFromBatchToBatch) {
    testing::ensureGuiApplication();
    FacesAndReferences setup;
    auto& [fonts, faces, reference, referenceFaces] = setup;
    const auto requests = requestsFor(screenful(faces), 1.0);
    const auto referenceRequests = requestsFor(screenful(referenceFaces), 1.0);
    GlyphRenderPool pool(4, false);
    int differing = 0;
    for (const bool smoothing : {true, false, true}) {
        const auto results = pool.render(fonts.library(), requests, smoothing);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& r = referenceRequests[i];
            const GlyphImage want =
                renderGlyph(reference.library(), *r.face, r.glyph, 1.0, smoothing);
            expectSameImage(results[i].image, want, "request " + std::to_string(i));
            const GlyphImage other =
                renderGlyph(reference.library(), *r.face, r.glyph, 1.0, !smoothing);
            differing += other.image == want.image ? 0 : 1;
        }
    }
    // Otherwise the test could not tell the settings apart.
    EXPECT_GT(differing, 0);
}

// A worker that cannot open the face's file (gone since the caller opened it) leaves the
// glyph to the calling thread, which still has the face.
TEST(GlyphRenderPool, AFaceTheWorkersCannotOpenIsRenderedByTheCaller) {
    testing::ensureGuiApplication();
    FontService fonts;
    const FontSet set = fonts.fontSet(testing::dejaVu(13));
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath("copy.ttf");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(set.normal->source().path), copy));
    const SharedFreeType library = makeFreeTypeLibrary();
    FontFaceSource source = set.normal->source();
    source.path = copy.toStdString();
    const FontFacePtr face = FontFace::open(library, source);
    ASSERT_TRUE(face);
    ASSERT_TRUE(QFile::remove(copy));

    std::vector<GlyphRenderRequest> requests;
    for (char32_t c = U'A'; c <= U'Z'; ++c) {
        requests.push_back({face, FT_Get_Char_Index(face->ftFace(), c), 1.0, true});
    }
    requests.push_back({nullptr, 5, 1.0, false});
    GlyphRenderPool pool(2, false);
    const auto results = pool.render(library.get(), requests, true);
    ASSERT_EQ(results.size(), requests.size());
    for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
        const unsigned glyph = requests[i].glyph;
        expectSameImage(results[i].image, renderGlyph(fonts.library(), *set.normal, glyph, 1, true),
                        "glyph " + std::to_string(glyph));
        EXPECT_TRUE(face->hasGlyphMetrics(glyph));
        expectSameMetrics(face->glyphMetrics(glyph), set.normal->glyphMetrics(glyph),
                          "glyph " + std::to_string(glyph));
    }
    EXPECT_TRUE(results.back().image.image.isNull());
}

// A batch the caller grows while the workers render it, its results taken out of order and
// some never: each as `render` gives it, and `end` leaves the pool ready for the next batch.
TEST(GlyphRenderPool, ABatchGrownWhileItRunsGivesTheSameResultsInAnyOrder) {
    testing::ensureGuiApplication();
    FacesAndReferences setup;
    auto& [fonts, faces, reference, referenceFaces] = setup;
    const auto requests = requestsFor(screenful(faces), 2.0);
    const auto referenceRequests = requestsFor(screenful(referenceFaces), 2.0);
    const std::size_t half = requests.size() / 2;
    for (const bool callerTakesJobs : {false, true}) {
        GlyphRenderPool pool(3, callerTakesJobs);
        for (int round = 0; round < 2; ++round) {
            pool.begin(fonts.library(), true);
            ASSERT_TRUE(pool.running());
            EXPECT_EQ(pool.add({requests.begin(), requests.begin() + half}), 0U);
            EXPECT_EQ(pool.add({requests.begin() + half, requests.end()}), half);
            // Last first, every third: the caller meets jobs not started, in flight and done.
            for (std::size_t k = requests.size(); k-- > 0;) {
                if (k % 3 != 0) {
                    continue;
                }
                const auto& r = referenceRequests[k];
                expectSameImage(pool.take(k).image,
                                renderGlyph(reference.library(), *r.face, r.glyph, 2.0, true),
                                "caller " + std::to_string(callerTakesJobs) + ", round " +
                                    std::to_string(round) + ", request " + std::to_string(k));
            }
            pool.end();
            EXPECT_FALSE(pool.running());
        }
    }
}

// A scale renders through a second size of the face, as the face opened at that size renders
// at its own: the size the glyph is drawn at is the same request either way.
TEST(GlyphImage, AnotherScaleRendersAsAFaceOpenedAtThatSize) {
    testing::ensureGuiApplication();
    FontService fonts;
    const Faces faces(fonts);
    const SharedFreeType library = makeFreeTypeLibrary();
    for (const FontFacePtr& face : {faces.set.normal, faces.cjk}) {
        for (const double scale : {2.0, 1.5}) {
            FontFaceSource source = face->source();
            source.pixelSize *= scale;
            const FontFacePtr sized = FontFace::open(library, source);
            ASSERT_TRUE(sized);
            for (const char32_t c : {U'g', U'W', U'\u4E2D', U'\u9F8D'}) {
                const unsigned glyph = FT_Get_Char_Index(face->ftFace(), c);
                if (glyph == 0) {
                    continue;
                }
                const std::string what = face->source().path + " U+" +
                                         QString::number(c, 16).toStdString() + " at " +
                                         std::to_string(scale);
                expectSameImage(renderGlyph(fonts.library(), *face, glyph, scale, true),
                                renderGlyph(library.get(), *sized, glyph, 1.0, true), what);
                // The face's own size stays as it was for shaping and metrics.
                EXPECT_EQ(face->ftFace()->size->metrics.y_ppem,
                          static_cast<FT_UShort>(std::lround(face->pixelSize())))
                    << what;
            }
        }
    }
}

} // namespace
} // namespace brisel
