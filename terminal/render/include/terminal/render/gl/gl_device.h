#pragma once

// The renderer's OpenGL 3.3 core context and the objects made in it. A texture or buffer is an
// RAII handle tied to its device; one dropped while the context is not current waits in the
// device's deletion queue, drained the next time the renderer makes the context current.
//
// Thread: the GUI thread, with the context current for every call that touches GL.

#include <QOpenGLContext>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QOpenGLFunctions_3_3_Core;

namespace brisel {

/// Settings of a device; the defaults are the real ones.
struct GlDeviceOptions {
    /// Buffer creation fails, as when the driver is out of memory (tests of the callers' rule).
    bool failBufferCreation = false;
};

class GlDevice;

/// Names of objects whose handles were dropped while the context was not current.
class GlDeletionQueue {
public:
    explicit GlDeletionQueue(QOpenGLContext* context) : context_(context) {}
    void deleteTexture(unsigned name);
    void deleteBuffer(unsigned name);
    /// Deletes what waits; the context must be current.
    void drain(QOpenGLFunctions_3_3_Core& gl);
    std::size_t pending() const { return textures_.size() + buffers_.size(); }
    bool contextCurrent() const;
    QOpenGLFunctions_3_3_Core* functions() const { return functions_; }
    void setFunctions(QOpenGLFunctions_3_3_Core* functions) { functions_ = functions; }

private:
    QOpenGLContext* context_;
    QOpenGLFunctions_3_3_Core* functions_ = nullptr;
    std::vector<unsigned> textures_;
    std::vector<unsigned> buffers_;
};

/// A 2D texture of one mip level.
class GlTexture {
public:
    GlTexture() = default;
    GlTexture(std::shared_ptr<GlDeletionQueue> queue, unsigned name, int width, int height)
        : queue_(std::move(queue)), name_(name), width_(width), height_(height) {}
    ~GlTexture();
    GlTexture(GlTexture&& other) noexcept;
    GlTexture& operator=(GlTexture&& other) noexcept;
    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;

    unsigned name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }
    explicit operator bool() const { return name_ != 0; }

private:
    void release();
    std::shared_ptr<GlDeletionQueue> queue_;
    unsigned name_ = 0;
    int width_ = 0;
    int height_ = 0;
};

using SharedGlTexture = std::shared_ptr<const GlTexture>;

/// A buffer object of exact length.
class GlBuffer {
public:
    GlBuffer(std::shared_ptr<GlDeletionQueue> queue, unsigned name, std::size_t length)
        : queue_(std::move(queue)), name_(name), length_(length) {}
    ~GlBuffer();
    GlBuffer(const GlBuffer&) = delete;
    GlBuffer& operator=(const GlBuffer&) = delete;

    unsigned name() const { return name_; }
    std::size_t length() const { return length_; }

private:
    std::shared_ptr<GlDeletionQueue> queue_;
    unsigned name_ = 0;
    std::size_t length_ = 0;
};

using SharedGlBuffer = std::shared_ptr<const GlBuffer>;

/// Pixel layouts of texture uploads.
enum class GlPixelFormat : std::uint8_t {
    /// One coverage byte per texel (GL_R8).
    r8,
    /// B, G, R, A bytes into GL_RGBA8.
    bgra8,
    /// R, G, B, A bytes into GL_RGBA8.
    rgba8,
};

class GlDevice {
public:
    /// The context must be current; null when it is not a 3.3 core context.
    static std::shared_ptr<GlDevice> make(QOpenGLContext& context, GlDeviceOptions options = {});

    QOpenGLContext& context() const { return *context_; }
    QOpenGLFunctions_3_3_Core& gl() const { return *gl_; }
    int maxTextureSize() const { return maxTextureSize_; }
    const GlDeviceOptions& options() const { return options_; }
    void setOptions(GlDeviceOptions options) { options_ = options; }
    const std::shared_ptr<GlDeletionQueue>& deletionQueue() const { return queue_; }
    /// Deletes the objects dropped while the context was not current.
    void drainDeletions();

    /// A width x height texture, uninitialised, or filled from `texels` (rows of `width`, the
    /// first at texture row 0): one pass, where a later whole upload costs the driver a
    /// clearing pass as well. None when GL refuses.
    std::optional<GlTexture> makeTexture(GlPixelFormat format, int width, int height,
                                         const std::uint8_t* texels = nullptr);
    /// Uploads `bytes` (rows of `rowLength` texels, the first row at texture row y) into the
    /// rectangle.
    void upload(const GlTexture& texture, GlPixelFormat format, int x, int y, int width, int height,
                const std::uint8_t* bytes, int rowLength);
    /// A buffer holding exactly `bytes`; none when GL refuses or the list is empty.
    SharedGlBuffer makeBuffer(std::span<const std::byte> bytes);
    /// A buffer of `length` bytes for per-frame uploads, contents undefined; none when GL
    /// refuses.
    SharedGlBuffer makeStreamBuffer(std::size_t length);
    /// Writes `bytes` at the start of the buffer.
    void writeBuffer(const GlBuffer& buffer, std::span<const std::byte> bytes);
    /// The texture's texels read back (tests and diagnostics), rows bottom first.
    std::vector<std::uint8_t> readTexture(const GlTexture& texture, GlPixelFormat format);
    /// A buffer's bytes read back.
    std::vector<std::byte> readBuffer(const GlBuffer& buffer);

private:
    GlDevice(QOpenGLContext& context, QOpenGLFunctions_3_3_Core& gl, GlDeviceOptions options);
    QOpenGLContext* context_;
    QOpenGLFunctions_3_3_Core* gl_;
    GlDeviceOptions options_;
    int maxTextureSize_ = 0;
    std::shared_ptr<GlDeletionQueue> queue_;
};

} // namespace brisel
