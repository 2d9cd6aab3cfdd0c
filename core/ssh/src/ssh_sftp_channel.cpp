/*
 * Carries one SFTP packet stream over a libssh channel. Inbound bytes come through onData, are cut
 * into packets and go to the queue; outbound packets wait in writes_ until flushWrites hands them
 * to libssh. The queue ends once, with the first error to arrive, whether from a broken stream,
 * the server's close or release().
 */
#include "ssh_sftp_channel.h"

#include <core/ssh/sftp/nerim_sftp_error.h>

#include "ssh_channel_io.h"

namespace nerim::detail {
namespace {

constexpr const char* subsystemName = "sftp";

std::exception_ptr invalidResponse() {
    return std::make_exception_ptr(NerimSFTPError::invalidResponse());
}

} // namespace

SSHSFTPChannel::SSHSFTPChannel(std::uint64_t id, ssh_channel channel,
                               std::shared_ptr<SFTPPacketQueue> queue,
                               std::shared_ptr<OneShotContinuation<std::uint64_t>> opened)
    : id_(id), channel_(channel), queue_(std::move(queue)), opened_(std::move(opened)),
      opening_(channel, {[](ssh_channel opening) {
                   return ssh_channel_request_subsystem(opening, subsystemName);
               }}) {
    // Sets the struct's size field, which libssh checks, so it comes before registration. libssh
    // keeps the pointer to callbacks_ and passes this back as userdata, so the object must stay at
    // its address while registered.
    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &SSHSFTPChannel::onData;
    callbacks_.channel_close_function = &SSHSFTPChannel::onClose;
    ssh_set_channel_callbacks(channel_, &callbacks_);
}

SSHSFTPChannel::~SSHSFTPChannel() {
    release();
}

// A null channel_ marks the work as done, so the destructor may call this again after an explicit
// release.
void SSHSFTPChannel::release() {
    if (!channel_) {
        return;
    }
    if (opening_.open() && !finished_) {
        try {
            flushWrites();
        } catch (...) {
            // The channel goes anyway; what was not written is dropped.
        }
    }
    closeChannel(channel_, &callbacks_);
    channel_ = nullptr;
    writes_.clear();
    fail(invalidResponse());
}

void SSHSFTPChannel::queueWrite(std::string packet) {
    writes_.push_back(std::move(packet));
}

// taken_ counts the bytes of the front packet already handed over. If libssh takes 60 of 100
// bytes, taken_ is 60 and the next call offers the last 40; only then is the packet popped and
// taken_ reset for the next one.
void SSHSFTPChannel::flushWrites() {
    while (!writes_.empty() && channel_) {
        auto& write = writes_.front();
        const auto written = writeToChannel(channel_, std::string_view(write).substr(taken_));
        if (written == 0) {
            return; // the window is full: the rest goes when it opens
        }
        taken_ += written;
        if (taken_ < write.size()) {
            return;
        }
        taken_ = 0;
        writes_.pop_front();
    }
}

void SSHSFTPChannel::fail(const std::exception_ptr& error) {
    if (finished_) {
        return;
    }
    finished_ = true;
    queue_->fail(error);
}

// The return value tells libssh how many bytes were consumed. Each path returns the full length,
// so nothing stays buffered in libssh, even after the queue has ended.
int SSHSFTPChannel::onData(ssh_session, ssh_channel, void* data, std::uint32_t length, int isStderr,
                           void* self) {
    auto* sftp = static_cast<SSHSFTPChannel*>(self);
    const std::string_view bytes(static_cast<const char*>(data), length);
    if (isStderr) {
        // The subsystem's own log or a wrapper's banner: never part of the packet stream.
        sftp->log_.log(LogLevel::debug, "sftp subsystem: " + std::string(bytes));
        return static_cast<int>(length);
    }
    if (sftp->finished_) {
        return static_cast<int>(length);
    }
    auto& queue = *sftp->queue_;
    auto push = [&queue](std::string packet) { queue.push(std::move(packet)); };
    // False means the stream can no longer be cut into packets, so the queue ends here and later
    // data is discarded.
    if (!sftp->cutter_.feed(bytes, push)) {
        sftp->fail(invalidResponse());
    }
    return static_cast<int>(length);
}

void SSHSFTPChannel::onClose(ssh_session, ssh_channel, void* self) {
    static_cast<SSHSFTPChannel*>(self)->fail(invalidResponse());
}

} // namespace nerim::detail
