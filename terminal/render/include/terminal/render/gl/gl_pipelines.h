#pragma once
// The six shader programs of the renderer, their blending and record layouts, the vertex array
// and the sampler. The GLSL sources are resources compiled at run time; the cell programs draw
// one record per quad, six vertices that read it from the buffer bound as a buffer texture (a
// software rasterizer runs its whole vertex pipeline once per instance, so instancing four
// vertices costs it several times more), the list programs one record per vertex.
//
// Thread: the GUI thread with the device's context current; objects left when the context is
// not current at destruction go with the context.
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <terminal/render/gl/gl_device.h>

namespace brisel {

/// Where the sources are looked up: `<prefix><function name>.glsl`.
struct GlShaderOptions {
    QString resourcePrefix = QStringLiteral(":/brisel/gl/shaders/");
};

enum class GlRecordLayout : std::uint8_t { glyphVertex, colorVertex, textCell, colorCell };

struct GlPipeline {
    unsigned program = 0;
    int viewportSizeLocation = -1;
    int samplerLocation = -1;
    int rowOffsetLocation = -1;
    /// The cell programs' record buffer sampler.
    int recordsLocation = -1;
    GlRecordLayout layout = GlRecordLayout::colorCell;
    /// GL_ONE for premultiplied input, GL_SRC_ALPHA for straight colour.
    unsigned sourceRgbFactor = 0;
};

class GlPipelines {
public:
    static constexpr std::array<const char*, 7> requiredFunctions{
        "terminal_text_vertex",        "terminal_cell_text_vertex", "terminal_text_fragment",
        "terminal_text_fragment_gray", "terminal_color_vertex",     "terminal_cell_color_vertex",
        "terminal_color_fragment"};

    /// Throws GlError: `shaderSourceMissing` (the resource path), `shaderCompilationFailed`
    /// (the info log), `pipelineCreationFailed` ("text/color/cell"), `samplerUnavailable`.
    static std::unique_ptr<GlPipelines> make(std::shared_ptr<GlDevice> device,
                                             const GlShaderOptions& options = {});
    /// The source text of one function, or none.
    static std::optional<QByteArray> loadShaderSource(const GlShaderOptions& options,
                                                      const char* function);
    ~GlPipelines();
    GlPipelines(const GlPipelines&) = delete;
    GlPipelines& operator=(const GlPipelines&) = delete;

    const GlPipeline& text() const { return text_; }
    const GlPipeline& textGray() const { return textGray_; }
    const GlPipeline& color() const { return color_; }
    const GlPipeline& cellText() const { return cellText_; }
    const GlPipeline& cellTextGray() const { return cellTextGray_; }
    const GlPipeline& cellColor() const { return cellColor_; }
    unsigned sampler() const { return sampler_; }

    /// Binds the vertex array, enables blending and sets the viewport size for the frame.
    void beginEncoding(float width, float height);
    /// Selects a program and its blending; the viewport size and texture unit 0 go with it.
    void use(const GlPipeline& pipeline);
    void bindTexture(unsigned texture);
    /// Moves what the current program draws next up by `pixels` (a retained row shown further
    /// up or down than where it was built); `use` sets 0.
    void setRowOffset(float pixels);
    /// `count` records of the current program's layout from the start of `buffer`.
    void draw(const GlBuffer& buffer, std::int64_t count);
    void endEncoding();
    /// Draws invisible quads with each program (a row of cells, then one alone) into the bound
    /// framebuffer of `width` x `height` pixels, with the atlases bound, so that a software
    /// rasterizer compiles its code for this target now and not in the middle of the frames
    /// that follow.
    void warmUp(unsigned grayAtlas, unsigned colorAtlas, float width, float height);
    /// Program switches since construction (tests of the layer rules).
    int programSwitches() const { return programSwitches_; }

private:
    /// The texture unit of the record buffer (the atlases use unit 0).
    static constexpr int recordUnit = 1;

    explicit GlPipelines(std::shared_ptr<GlDevice> device) : device_(std::move(device)) {}
    void release();
    /// `count` cell records of `stride` bytes from the start of `buffer`, six vertices each.
    void drawRecords(const GlBuffer& buffer, std::int64_t count, int stride);

    std::shared_ptr<GlDevice> device_;
    std::array<unsigned, 7> shaders_{};
    GlPipeline text_, textGray_, color_, cellText_, cellTextGray_, cellColor_;
    unsigned vertexArray_ = 0;
    /// The buffer texture through which the cell programs read their records.
    unsigned recordTexture_ = 0;
    std::int64_t maxRecordTexels_ = 65536;
    int recordOffsetAlignment_ = 1;
    /// glTexBufferRange where the context offers it, else null.
    QFunctionPointer texBufferRange_ = nullptr;
    unsigned sampler_ = 0;
    const GlPipeline* current_ = nullptr;
    float viewport_[2] = {1, 1};
    float rowOffset_ = 0;
    int programSwitches_ = 0;
};

} // namespace brisel
