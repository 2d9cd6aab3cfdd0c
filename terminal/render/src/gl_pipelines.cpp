/*
 * Compiles the GLSL sources, links them into six programs and issues the draws that use them.
 * Programs come in two kinds: vertex layouts feed attributes from an array buffer, while cell
 * layouts leave attributes empty and have the shader fetch records through a buffer texture, six
 * vertices a record. A frame runs beginEncoding, then use for each program, then bindTexture,
 * setRowOffset and draw, and last endEncoding. The current program, viewport and row offset are
 * shared state, and draws are dropped until a program has been chosen. The device's context must
 * be current throughout.
 */
#include <QFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QOpenGLFunctions_3_3_Core>

#include <terminal/render/gl/gl_pipelines.h>
#include <terminal/render/gl/gl_records.h>
#include <terminal/render/gl/gl_renderer_status.h>

namespace brisel {

namespace {

// One vertex attribute made of floats: components counts floats, offset counts bytes from the
// start of the vertex.
struct Attribute {
    int location;
    int components;
    int offset;
};

// Describes how draw reads one layout. The stride is in bytes, and only the first count entries of
// attributes are meaningful.
struct LayoutInfo {
    int stride;
    /// Cell layouts are read from the record buffer, not through attributes.
    bool recordBuffer;
    std::array<Attribute, 3> attributes;
    int count;
};

// Strides and offsets must match the record structs byte for byte. A glyph vertex is 2 + 2 + 4
// floats, so its attributes start at 0, 8 and 16 and the stride is 32. A colour vertex has no
// attribute 1, so its four floats follow at 8 and keep location 2. Cell strides must be multiples
// of 16 to divide into whole texels: 48 gives 3, 32 gives 2.
LayoutInfo layoutInfo(GlRecordLayout layout) {
    switch (layout) {
    case GlRecordLayout::glyphVertex:
        return {32, false, {{{0, 2, 0}, {1, 2, 8}, {2, 4, 16}}}, 3};
    case GlRecordLayout::colorVertex:
        return {24, false, {{{0, 2, 0}, {2, 4, 8}}}, 2};
    case GlRecordLayout::textCell:
        return {48, true, {}, 0};
    case GlRecordLayout::colorCell:
        return {32, true, {}, 0};
    }
    return {};
}

/// A record of the buffer texture's format (four floats a texel) is this many texels.
constexpr int texelBytes = 16;

using TexBufferRangeFunction = void (*)(GLenum, GLenum, GLuint, GLintptr, GLsizeiptr);

} // namespace

// The prefix is joined to the name as it stands, so it must bring its own trailing separator.
// Nullopt means the file could not be opened; an empty file still yields an empty source.
std::optional<QByteArray> GlPipelines::loadShaderSource(const GlShaderOptions& options,
                                                        const char* function) {
    QFile file(options.resourcePrefix + QString::fromLatin1(function) + QStringLiteral(".glsl"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// Throws GlError on the first failure. Each GL name is stored in self as soon as it exists, so
// unwinding runs the destructor, which deletes whatever was made so far.
std::unique_ptr<GlPipelines> GlPipelines::make(std::shared_ptr<GlDevice> device,
                                               const GlShaderOptions& options) {
    std::unique_ptr<GlPipelines> self(new GlPipelines(device));
    QOpenGLFunctions_3_3_Core& gl = device->gl();
    for (std::size_t i = 0; i < requiredFunctions.size(); ++i) {
        const char* function = requiredFunctions[i];
        const std::optional<QByteArray> source = loadShaderSource(options, function);
        if (!source) {
            const QString path =
                options.resourcePrefix + QString::fromLatin1(function) + QStringLiteral(".glsl");
            throw GlError(GlErrorKind::shaderSourceMissing, path.toStdString());
        }
        // The name's suffix alone picks the stage: whatever does not end in _vertex is compiled as
        // a fragment shader.
        const bool vertex = std::string_view(function).ends_with("_vertex");
        const GLuint shader = gl.glCreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
        self->shaders_[i] = shader;
        const char* text = source->constData();
        const GLint length = static_cast<GLint>(source->size());
        gl.glShaderSource(shader, 1, &text, &length);
        gl.glCompileShader(shader);
        GLint ok = GL_FALSE;
        gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            GLint logLength = 0;
            gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
            // At least one byte, so the string has storage even when the driver reports no log.
            // The resize below then cuts the terminating null that GL counts in the length.
            std::string log(static_cast<std::size_t>(std::max(logLength, 1)), '\0');
            gl.glGetShaderInfoLog(shader, logLength, nullptr, log.data());
            log.resize(std::strlen(log.c_str()));
            throw GlError(GlErrorKind::shaderCompilationFailed, std::string(function) + ": " + log);
        }
    }
    // Fills the pipeline in place, storing the program before linking so that a failed link is
    // still cleaned up. A uniform the program does not use gets location -1, which use and
    // setRowOffset test for.
    const auto link = [&](GlPipeline& pipeline, int vertexIndex, int fragmentIndex,
                          GlRecordLayout layout, unsigned sourceFactor) {
        const GLuint program = gl.glCreateProgram();
        pipeline.program = program;
        pipeline.layout = layout;
        pipeline.sourceRgbFactor = sourceFactor;
        gl.glAttachShader(program, self->shaders_[static_cast<std::size_t>(vertexIndex)]);
        gl.glAttachShader(program, self->shaders_[static_cast<std::size_t>(fragmentIndex)]);
        gl.glLinkProgram(program);
        GLint ok = GL_FALSE;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            throw GlError(GlErrorKind::pipelineCreationFailed, "text/color/cell");
        }
        pipeline.viewportSizeLocation = gl.glGetUniformLocation(program, "viewportSize");
        pipeline.samplerLocation = gl.glGetUniformLocation(program, "atlas");
        pipeline.rowOffsetLocation = gl.glGetUniformLocation(program, "rowOffset");
        pipeline.recordsLocation = gl.glGetUniformLocation(program, "records");
    };
    // Indices into requiredFunctions.
    link(self->text_, 0, 2, GlRecordLayout::glyphVertex, GL_ONE);
    link(self->textGray_, 0, 3, GlRecordLayout::glyphVertex, GL_ONE);
    link(self->cellText_, 1, 2, GlRecordLayout::textCell, GL_ONE);
    link(self->cellTextGray_, 1, 3, GlRecordLayout::textCell, GL_ONE);
    // GL_SRC_ALPHA multiplies colour by alpha while blending; the GL_ONE programs above must
    // output colour already multiplied. Colour 0.8 at alpha 0.5 over 0.2 gives 0.4 + 0.1 = 0.5
    // here, and a GL_ONE program has to output 0.4 for the same result.
    link(self->color_, 4, 6, GlRecordLayout::colorVertex, GL_SRC_ALPHA);
    link(self->cellColor_, 5, 6, GlRecordLayout::colorCell, GL_SRC_ALPHA);

    gl.glGenVertexArrays(1, &self->vertexArray_);
    gl.glGenTextures(1, &self->recordTexture_);
    GLint maxTexels = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &maxTexels);
    // GL 3.3 guarantees 65536.
    self->maxRecordTexels_ = std::max<std::int64_t>(maxTexels, 65536);
    GLint alignment = 0;
    gl.glGetIntegerv(GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, &alignment);
    // The query leaves 0 where the context does not know this limit. A zero would make the step in
    // drawRecords zero, and it is divided by there.
    self->recordOffsetAlignment_ = std::max(alignment, 1);
    // Not part of GL 3.3, hence looked up by name. When null, drawRecords falls back to a single
    // binding.
    self->texBufferRange_ = device->context().getProcAddress("glTexBufferRange");
    gl.glGenSamplers(1, &self->sampler_);
    if (self->sampler_ == 0) {
        throw GlError(GlErrorKind::samplerUnavailable);
    }
    // While bound to unit 0, the sampler overrides the filter and wrap settings of whichever atlas
    // texture is there.
    gl.glSamplerParameteri(self->sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glSamplerParameteri(self->sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glSamplerParameteri(self->sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glSamplerParameteri(self->sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return self;
}

GlPipelines::~GlPipelines() {
    release();
}

// GL names mean something only in their own context: deleting them with another one current could
// destroy unrelated objects, so nothing is done then. A name of zero was never created, as happens
// when make throws midway.
void GlPipelines::release() {
    if (QOpenGLContext::currentContext() != &device_->context()) {
        return;
    }
    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    for (const GlPipeline* p :
         {&text_, &textGray_, &color_, &cellText_, &cellTextGray_, &cellColor_}) {
        if (p->program != 0) {
            gl.glDeleteProgram(p->program);
        }
    }
    for (unsigned shader : shaders_) {
        if (shader != 0) {
            gl.glDeleteShader(shader);
        }
    }
    if (vertexArray_ != 0) {
        gl.glDeleteVertexArrays(1, &vertexArray_);
    }
    if (recordTexture_ != 0) {
        gl.glDeleteTextures(1, &recordTexture_);
    }
    if (sampler_ != 0) {
        gl.glDeleteSamplers(1, &sampler_);
    }
}

// Sets the state shared by all draws of a frame. The size is only stored here, because uniforms
// belong to a program; use uploads it to each one.
void GlPipelines::beginEncoding(float width, float height) {
    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    viewport_[0] = width;
    viewport_[1] = height;
    // Until use is called, draw and setRowOffset do nothing.
    current_ = nullptr;
    // The core profile refuses attribute setup and draws without a bound vertex array, even for
    // cell programs that have no attributes.
    gl.glBindVertexArray(vertexArray_);
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_BUFFER, recordTexture_);
    // Unit 0 stays active between calls, since bindTexture binds to whichever unit is active.
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindSampler(0, sampler_);
}

// Only the pipeline's address is kept, so it must outlive the draws that follow.
void GlPipelines::use(const GlPipeline& pipeline) {
    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    current_ = &pipeline;
    ++programSwitches_;
    gl.glUseProgram(pipeline.program);
    // Alpha always takes a source factor of one, so coverage accumulates properly: 0.5 over an
    // opaque 1.0 gives 0.5 + 0.5 = 1.0, where GL_SRC_ALPHA would give 0.75.
    gl.glBlendFuncSeparate(pipeline.sourceRgbFactor, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                           GL_ONE_MINUS_SRC_ALPHA);
    gl.glUniform2f(pipeline.viewportSizeLocation, viewport_[0], viewport_[1]);
    if (pipeline.samplerLocation >= 0) {
        gl.glUniform1i(pipeline.samplerLocation, 0);
    }
    if (pipeline.recordsLocation >= 0) {
        gl.glUniform1i(pipeline.recordsLocation, recordUnit);
    }
    // A program keeps its uniforms from its last use, so the cached offset and the uniform are
    // reset together. Otherwise setRowOffset could skip an upload that is needed.
    rowOffset_ = 0;
    if (pipeline.rowOffsetLocation >= 0) {
        gl.glUniform1f(pipeline.rowOffsetLocation, 0);
    }
    // The layout's attributes stay enabled for every draw of this program; a draw only points
    // them at its buffer. Cell programs have none.
    const LayoutInfo info = layoutInfo(pipeline.layout);
    // The enabled flags live in the one vertex array all programs share. Going from glyph to
    // colour vertices must therefore switch location 1 off, or it would still read through the
    // previous pointer.
    std::array<bool, 5> used{};
    for (int i = 0; i < info.count; ++i) {
        used[static_cast<std::size_t>(info.attributes[static_cast<std::size_t>(i)].location)] =
            true;
    }
    for (GLuint location = 0; location < 5; ++location) {
        if (used[location]) {
            gl.glEnableVertexAttribArray(location);
        } else {
            gl.glDisableVertexAttribArray(location);
        }
    }
}

// Lasts until the next use, which puts it back to 0. Repeated values cost no GL call.
void GlPipelines::setRowOffset(float pixels) {
    if (current_ == nullptr || pixels == rowOffset_) {
        return;
    }
    rowOffset_ = pixels;
    if (current_->rowOffsetLocation >= 0) {
        device_->gl().glUniform1f(current_->rowOffsetLocation, pixels);
    }
}

void GlPipelines::bindTexture(unsigned texture) {
    device_->gl().glBindTexture(GL_TEXTURE_2D, texture);
}

// The unit of count depends on the current layout: vertices for vertex layouts, records for cell
// layouts. Only the record path clamps it to the buffer, so a vertex count must already fit.
void GlPipelines::draw(const GlBuffer& buffer, std::int64_t count) {
    if (current_ == nullptr || count <= 0) {
        return;
    }
    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    const LayoutInfo info = layoutInfo(current_->layout);
    if (info.recordBuffer) {
        drawRecords(buffer, count, info.stride);
        return;
    }
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer.name());
    for (int i = 0; i < info.count; ++i) {
        const Attribute& a = info.attributes[static_cast<std::size_t>(i)];
        // The pointer captures the buffer bound to GL_ARRAY_BUFFER at this moment, so it is set
        // again for each draw, after the bind.
        gl.glVertexAttribPointer(
            static_cast<GLuint>(a.location), a.components, GL_FLOAT, GL_FALSE, info.stride,
            // GL takes a vertex attribute's offset into the bound buffer as a pointer.
            // NOLINTNEXTLINE(performance-no-int-to-ptr)
            reinterpret_cast<const void*>(static_cast<std::intptr_t>(a.offset)));
    }
    gl.glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(count));
}

// Each record becomes six vertices, two triangles, with no attributes. Every range is drawn from
// vertex 0, because texel 0 of the binding is then that range's first record.
void GlPipelines::drawRecords(const GlBuffer& buffer, std::int64_t count, int stride) {
    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    const std::int64_t texels = stride / texelBytes;
    const auto bufferRecords = static_cast<std::int64_t>(buffer.length()) / stride;
    count = std::min(count, bufferRecords);
    // A buffer texture holds at most maxRecordTexels_ texels: longer lists are drawn in
    // aligned ranges where GL offers them, else only as far as one binding reaches.
    std::int64_t chunk = maxRecordTexels_ / texels;
    const auto range = reinterpret_cast<TexBufferRangeFunction>(texBufferRange_);
    const bool ranged = range != nullptr && count > chunk;
    if (ranged) {
        // The smallest number of records whose byte size is a multiple of the offset alignment.
        // With alignment 256 and stride 48, the lcm is 768, so step is 16; a limit of 65536 texels
        // gives 65536 / 3 = 21845 records, rounded down to 21840. The max keeps chunk above zero
        // so the loop advances.
        const std::int64_t step = std::lcm<std::int64_t>(recordOffsetAlignment_, stride) / stride;
        chunk = std::max<std::int64_t>(step, chunk / step * step);
    }
    gl.glActiveTexture(GL_TEXTURE1);
    for (std::int64_t first = 0; first < count; first += chunk) {
        const std::int64_t n = std::min(chunk, count - first);
        if (ranged) {
            range(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer.name(), first * stride, n * stride);
        } else {
            // The whole buffer is attached, and n has already been cut to what one binding
            // reaches.
            gl.glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer.name());
        }
        gl.glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(6 * n));
        if (!ranged) {
            break;
        }
    }
    gl.glActiveTexture(GL_TEXTURE0);
}

// Draws through all six programs so the driver compiles its code before the first real frame. It
// runs its own beginEncoding and endEncoding, so it must not be called between another such pair.
void GlPipelines::warmUp(unsigned grayAtlas, unsigned colorAtlas, float width, float height) {
    // Zero colour and coverage: the blends leave every pixel as it was. Degenerate records or
    // another framebuffer would not do: llvmpipe keys its code on the target and compiles on
    // the first draw that rasterises. The quads are a row of cells: for one large quad it
    // compiles code that a row's small ones do not use, and the first frame with text would
    // compile again.
    constexpr int cells = 200;
    const float w = std::min(8.0F, width);
    const float h = std::min(16.0F, height);
    // Wraps the row so quads stay inside the target. At width 800 the modulus is 793: cell 99 sits
    // at 792 and ends at 800, and cell 100 wraps to 7. The added 1 keeps the modulus above zero
    // when the target is no wider than a cell.
    const auto cellX = [&](int i) { return std::fmod(static_cast<float>(i) * w, width - w + 1); };
    std::vector<ColorCell> colorCell;
    std::vector<TextCell> textCell;
    std::vector<ColorVertex> colorList;
    std::vector<GlyphVertex> glyphList;
    for (int i = 0; i < cells; ++i) {
        const float x = cellX(i);
        colorCell.push_back({{x, 0}, {w, h}, {}});
        textCell.push_back({{x, 0}, {w, h}, {0, 0}, {0.01F, 0.01F}, {}});
        // Two triangles sharing the diagonal from top right to bottom left, the six vertices a
        // quad takes in the vertex layouts.
        for (const auto& [dx, dy] : {std::pair{0.0F, 0.0F}, std::pair{w, 0.0F}, std::pair{0.0F, h},
                                     std::pair{w, 0.0F}, std::pair{w, h}, std::pair{0.0F, h}}) {
            colorList.push_back({{x + dx, dy}, {}});
            glyphList.push_back({{x + dx, dy}, {dx > 0 ? 0.01F : 0, dy > 0 ? 0.01F : 0}, {}});
        }
    }
    const auto bufferOf = [this](const auto& list, std::size_t records) {
        return device_->makeBuffer(std::as_bytes(std::span(list).first(records)));
    };
    // A row of records, and the first of them alone in a buffer of its own: llvmpipe's code
    // for reading a buffer of a few records is not its code for a longer one, and a row of a
    // few glyphs (a prompt, the start of a line still coming) would compile it mid-frame.
    const SharedGlBuffer colorCells = bufferOf(colorCell, cells);
    const SharedGlBuffer loneColorCell = bufferOf(colorCell, 1);
    const SharedGlBuffer textCells = bufferOf(textCell, cells);
    const SharedGlBuffer loneTextCell = bufferOf(textCell, 1);
    const SharedGlBuffer colorVertices = bufferOf(colorList, colorList.size());
    const SharedGlBuffer loneColorQuad = bufferOf(colorList, 6);
    const SharedGlBuffer glyphVertices = bufferOf(glyphList, glyphList.size());
    const SharedGlBuffer loneGlyphQuad = bufferOf(glyphList, 6);
    for (const SharedGlBuffer* made :
         {&colorCells, &loneColorCell, &textCells, &loneTextCell, &colorVertices, &loneColorQuad,
          &glyphVertices, &loneGlyphQuad}) {
        // Warming up is optional: if a buffer could not be made, it gives up before touching any
        // GL state.
        if (!*made) {
            return;
        }
    }
    // Restored at the end, so the six use calls below do not show up in the count of program
    // switches.
    const int switches = programSwitches_;
    beginEncoding(width, height);
    // Vertex programs count vertices, so the same 200 cells are 1200 here.
    const std::int64_t vertices = 6 * cells;
    struct Warm {
        const GlPipeline* pipeline;
        unsigned texture;
        const GlBuffer* row;
        std::int64_t rowCount;
        const GlBuffer* lone;
        std::int64_t loneCount;
    };
    const std::array<Warm, 6> programs{{
        {&cellColor_, 0, colorCells.get(), cells, loneColorCell.get(), 1},
        {&color_, 0, colorVertices.get(), vertices, loneColorQuad.get(), 6},
        {&cellTextGray_, grayAtlas, textCells.get(), cells, loneTextCell.get(), 1},
        {&textGray_, grayAtlas, glyphVertices.get(), vertices, loneGlyphQuad.get(), 6},
        {&cellText_, colorAtlas, textCells.get(), cells, loneTextCell.get(), 1},
        {&text_, colorAtlas, glyphVertices.get(), vertices, loneGlyphQuad.get(), 6},
    }};
    for (const Warm& warm : programs) {
        use(*warm.pipeline);
        bindTexture(warm.texture);
        draw(*warm.row, warm.rowCount);
        draw(*warm.lone, warm.loneCount);
    }
    endEncoding();
    programSwitches_ = switches;
}

// Undoes the bindings of a frame. Blending, depth, scissor and culling stay as beginEncoding set
// them, so later GL code must set what it needs.
void GlPipelines::endEncoding() {
    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (GLuint location = 0; location < 5; ++location) {
        // Has to come before the vertex array is unbound, because the flags belong to it.
        gl.glDisableVertexAttribArray(location);
    }
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_BUFFER, 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindSampler(0, 0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glUseProgram(0);
    gl.glBindVertexArray(0);
    current_ = nullptr;
}

} // namespace brisel
