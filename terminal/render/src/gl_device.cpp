/*
 * Wraps the OpenGL 3.3 objects the renderer uses: textures, buffers, and their uploads and reads.
 * GlDevice creates the names and hands them out in GlTexture and GlBuffer handles, which give them
 * back through a shared GlDeletionQueue. The queue deletes a name at once while its context is
 * current and otherwise parks it until drainDeletions. The device's own calls issue GL directly,
 * so its context has to be current for them.
 */
#include <QOpenGLVersionFunctionsFactory>
#include <algorithm>
#include <cstring>

#include <QOpenGLFunctions_3_3_Core>

#include <terminal/render/gl/gl_device.h>

namespace brisel {

namespace {

struct UploadLayout {
    GLenum internalFormat;
    GLenum format;
    int bytesPerTexel;
};

// Both four-channel formats are stored as GL_RGBA8; just the byte order on transfer differs, so a
// caller must pass the same format to upload as its bytes are laid out in.
UploadLayout layoutOf(GlPixelFormat format) {
    switch (format) {
    case GlPixelFormat::r8:
        return {GL_R8, GL_RED, 1};
    case GlPixelFormat::bgra8:
        return {GL_RGBA8, GL_BGRA, 4};
    case GlPixelFormat::rgba8:
        return {GL_RGBA8, GL_RGBA, 4};
    }
    return {GL_RGBA8, GL_RGBA, 4};
}

// Every upload and read states its own row layout: texels are packed, rows as long as given.
void setPacking(QOpenGLFunctions_3_3_Core& gl, int rowLength) {
    // GL's default alignment is 4, which would make it skip 3 bytes after each 5-byte row of an r8
    // image.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

} // namespace

bool GlDeletionQueue::contextCurrent() const {
    return context_ != nullptr && QOpenGLContext::currentContext() == context_ &&
           functions_ != nullptr;
}

// May be called with any context or none, since handles can die at any time. A name means
// something just within its own context, so in another one it waits in the list.
void GlDeletionQueue::deleteTexture(unsigned name) {
    if (contextCurrent()) {
        const GLuint n = name;
        functions_->glDeleteTextures(1, &n);
        return;
    }
    textures_.push_back(name);
}

void GlDeletionQueue::deleteBuffer(unsigned name) {
    if (contextCurrent()) {
        const GLuint n = name;
        functions_->glDeleteBuffers(1, &n);
        return;
    }
    buffers_.push_back(name);
}

// The caller must have the queue's context current, because the parked names are deleted through
// gl without a further check.
void GlDeletionQueue::drain(QOpenGLFunctions_3_3_Core& gl) {
    if (!textures_.empty()) {
        gl.glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
        textures_.clear();
    }
    if (!buffers_.empty()) {
        gl.glDeleteBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
        buffers_.clear();
    }
}

GlTexture::~GlTexture() {
    release();
}

// The source keeps name 0, so its destructor deletes nothing and the name has one owner.
GlTexture::GlTexture(GlTexture&& other) noexcept
    : queue_(std::move(other.queue_)), name_(std::exchange(other.name_, 0)), width_(other.width_),
      height_(other.height_) {}

GlTexture& GlTexture::operator=(GlTexture&& other) noexcept {
    if (this != &other) {
        // The texture held so far goes back to its own queue before that queue pointer is
        // overwritten.
        release();
        queue_ = std::move(other.queue_);
        name_ = std::exchange(other.name_, 0);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

void GlTexture::release() {
    if (name_ != 0 && queue_) {
        queue_->deleteTexture(name_);
    }
    name_ = 0;
}

GlBuffer::~GlBuffer() {
    if (name_ != 0 && queue_) {
        queue_->deleteBuffer(name_);
    }
}

// Gives null unless the context is already current and offers the 3.3 core functions, as the
// constructor queries GL straight away.
std::shared_ptr<GlDevice> GlDevice::make(QOpenGLContext& context, GlDeviceOptions options) {
    if (QOpenGLContext::currentContext() != &context) {
        return nullptr;
    }
    auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context);
    if (gl == nullptr || !gl->initializeOpenGLFunctions()) {
        return nullptr;
    }
    return std::shared_ptr<GlDevice>(new GlDevice(context, *gl, options));
}

GlDevice::GlDevice(QOpenGLContext& context, QOpenGLFunctions_3_3_Core& gl, GlDeviceOptions options)
    : context_(&context), gl_(&gl), options_(options),
      queue_(std::make_shared<GlDeletionQueue>(&context)) {
    queue_->setFunctions(&gl);
    GLint size = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    maxTextureSize_ = size;
}

void GlDevice::drainDeletions() {
    queue_->drain(*gl_);
}

std::optional<GlTexture> GlDevice::makeTexture(GlPixelFormat format, int width, int height,
                                               const std::uint8_t* texels) {
    if (width <= 0 || height <= 0 || width > maxTextureSize_ || height > maxTextureSize_) {
        return std::nullopt;
    }
    // Errors left by earlier calls are dropped, so that the check at the end speaks for this
    // texture alone.
    while (gl_->glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    gl_->glGenTextures(1, &name);
    if (name == 0) {
        return std::nullopt;
    }
    // The handle takes the name before anything can fail, so each later return cleans up by
    // itself.
    GlTexture texture(queue_, name, width, height);
    const UploadLayout layout = layoutOf(format);
    gl_->glBindTexture(GL_TEXTURE_2D, name);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Level 0 is the one level provided; saying so keeps the texture complete without mipmaps.
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (texels != nullptr) {
        setPacking(*gl_, width);
    }
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(layout.internalFormat), width, height, 0,
                      layout.format, GL_UNSIGNED_BYTE, texels);
    if (texels != nullptr) {
        // Row length is context state and would skew later uploads by code that expects the
        // default of 0.
        gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    if (gl_->glGetError() != GL_NO_ERROR) {
        return std::nullopt; // the handle deletes the name
    }
    return texture;
}

// rowLength counts texels, not bytes, and 0 means the width. To copy a 10 by 4 piece out of an
// image 512 wide, pass 512 and bytes pointing at the piece's first texel.
void GlDevice::upload(const GlTexture& texture, GlPixelFormat format, int x, int y, int width,
                      int height, const std::uint8_t* bytes, int rowLength) {
    if (!texture || width <= 0 || height <= 0) {
        return;
    }
    const UploadLayout layout = layoutOf(format);
    gl_->glBindTexture(GL_TEXTURE_2D, texture.name());
    setPacking(*gl_, rowLength);
    gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, layout.format, GL_UNSIGNED_BYTE,
                         bytes);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

SharedGlBuffer GlDevice::makeBuffer(std::span<const std::byte> bytes) {
    // GL has no use for an empty buffer here, and failBufferCreation forces the same null result a
    // failed allocation gives, so callers must handle null.
    if (bytes.empty() || options_.failBufferCreation) {
        return nullptr;
    }
    while (gl_->glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    gl_->glGenBuffers(1, &name);
    if (name == 0) {
        return nullptr;
    }
    // Owned from here on, so returning null after a GL error also gives the name back.
    auto buffer = std::make_shared<const GlBuffer>(queue_, name, bytes.size());
    gl_->glBindBuffer(GL_ARRAY_BUFFER, name);
    gl_->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes.size()), bytes.data(),
                      GL_STATIC_DRAW);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (gl_->glGetError() != GL_NO_ERROR) {
        return nullptr;
    }
    return buffer;
}

// Reserves storage with undefined contents, to be filled through writeBuffer before it is drawn
// from.
SharedGlBuffer GlDevice::makeStreamBuffer(std::size_t length) {
    if (length == 0 || options_.failBufferCreation) {
        return nullptr;
    }
    while (gl_->glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    gl_->glGenBuffers(1, &name);
    if (name == 0) {
        return nullptr;
    }
    auto buffer = std::make_shared<const GlBuffer>(queue_, name, length);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, name);
    gl_->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(length), nullptr, GL_STREAM_DRAW);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (gl_->glGetError() != GL_NO_ERROR) {
        return nullptr;
    }
    return buffer;
}

// Writes from offset 0 and leaves the bytes behind the span as they were. The span must fit into
// the buffer's length: GL refuses a longer write as a whole.
void GlDevice::writeBuffer(const GlBuffer& buffer, std::span<const std::byte> bytes) {
    gl_->glBindBuffer(GL_ARRAY_BUFFER, buffer.name());
    gl_->glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes.size()), bytes.data());
    gl_->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The format decides the size of the result: a 16 by 16 texture gives 256 bytes as r8 and 1024 as
// bgra8. Reading waits until the GPU has finished writing the texture.
std::vector<std::uint8_t> GlDevice::readTexture(const GlTexture& texture, GlPixelFormat format) {
    const UploadLayout layout = layoutOf(format);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(texture.width()) *
                                  static_cast<std::size_t>(texture.height()) *
                                  static_cast<std::size_t>(layout.bytesPerTexel));
    gl_->glBindTexture(GL_TEXTURE_2D, texture.name());
    setPacking(*gl_, 0);
    gl_->glGetTexImage(GL_TEXTURE_2D, 0, layout.format, GL_UNSIGNED_BYTE, out.data());
    return out;
}

std::vector<std::byte> GlDevice::readBuffer(const GlBuffer& buffer) {
    std::vector<std::byte> out(buffer.length());
    gl_->glBindBuffer(GL_ARRAY_BUFFER, buffer.name());
    gl_->glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(out.size()), out.data());
    gl_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
}

} // namespace brisel
