/*
 * Runs one serial connection on a strand: open, write and close post their work there, and the
 * event handler is called from there too. Opening creates a channel and starts a chain of reads,
 * each of which starts the next; writes queue in the channel and go out one at a time. Handlers of
 * pending I/O hold the channel strongly but the connection weakly, so they do not keep a dropped
 * connection alive. They deliver events only while their channel is still the current one and no
 * closing has begun.
 */
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <core/serial/nerim_serial_connection.h>
#include <core/serial/nerim_serial_error.h>
#include <core/serial/serial_device.h>

#include "serial_channel.h"

namespace nerim {

using Event = NerimSerialConnectionEvent;

Event Event::data(std::vector<std::uint8_t> bytes) {
    return Event{Kind::data, std::move(bytes), {}};
}
Event Event::failed(std::string text) {
    return Event{Kind::failed, {}, std::move(text)};
}
Event Event::opened() {
    return Event{Kind::opened, {}, {}};
}
Event Event::closed() {
    return Event{Kind::closed, {}, {}};
}

// The connection must be owned by a shared_ptr: open(), write() and close() take weak or shared
// references to it from itself.
std::shared_ptr<NerimSerialConnection>
NerimSerialConnection::make(const asio::any_io_executor& core, EventHandler eventHandler,
                            TextLookup text) {
    return std::make_shared<NerimSerialConnection>(Key{}, core, std::move(eventHandler),
                                                   std::move(text));
}

NerimSerialConnection::NerimSerialConnection(Key, const asio::any_io_executor& core,
                                             EventHandler eventHandler, TextLookup text)
    : strand_(asio::make_strand(core)), eventHandler_(std::move(eventHandler)),
      text_(std::move(text)) {}

NerimSerialConnection::~NerimSerialConnection() {
    // Nothing else refers to the connection now; the channel's handlers may still be queued on
    // the strand, so the channel stops there.
    if (channel_) {
        // The handler owns the channel and does not capture `this`, which is gone by the time it
        // runs.
        asio::post(strand_, [channel = std::move(channel_)] { channel->stop(); });
    }
}

void NerimSerialConnection::open(NerimSerialConfiguration configuration) {
    // If the owner drops the connection before this runs, the device is not opened and no event
    // comes.
    asio::post(strand_, [weak = weak_from_this(), configuration = std::move(configuration)] {
        if (auto self = weak.lock()) {
            self->openOnStrand(configuration);
        }
    });
}

void NerimSerialConnection::write(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    asio::post(strand_, [weak = weak_from_this(), bytes = std::move(bytes)]() mutable {
        if (auto self = weak.lock()) {
            self->enqueueWrite(std::move(bytes));
        }
    });
}

void NerimSerialConnection::close() {
    // Holds the connection until it has run: the owner drops it right after calling close().
    asio::post(strand_, [self = shared_from_this()] {
        if (self->channel_) {
            // A close() by the owner sends no event; `closed` is reported only when a read meets
            // end of file.
            self->closing_ = true;
            self->stopChannel();
        }
    });
}

void NerimSerialConnection::openOnStrand(const NerimSerialConfiguration& configuration) {
    // An open() while a channel exists is ignored, without an event.
    if (channel_) {
        return;
    }
    UniqueFd fd;
    try {
        fd = openSerialDevice(configuration);
    } catch (const NerimSerialError& error) {
        eventHandler_(Event::failed(error.description(text_)));
        return;
    }
    // Cleared so that a connection that was closed or has failed can be opened again; left set, it
    // would make onRead() and enqueueWrite() drop everything.
    closing_ = false;
    channel_ = std::make_shared<SerialChannel>(strand_, std::move(fd));
    // Reported before the first read starts, so `opened` comes ahead of any data.
    eventHandler_(Event::opened());
    readNext(channel_);
}

// One read at a time: the channel has a single read buffer, and onRead() copies the bytes out
// before it starts the next read into it.
void NerimSerialConnection::readNext(const std::shared_ptr<SerialChannel>& channel) {
    channel->descriptor().async_read_some(
        asio::buffer(channel->readBuffer()),
        [weak = weak_from_this(), channel](std::error_code error, std::size_t count) {
            if (auto self = weak.lock()) {
                self->onRead(channel, error, count);
            }
        });
}

void NerimSerialConnection::onRead(const std::shared_ptr<SerialChannel>& channel,
                                   std::error_code error, std::size_t count) {
    // A read that completed after close() ran belongs to a stopped channel: nothing more.
    if (channel != channel_ || closing_) {
        return;
    }
    if (count > 0) {
        const auto* bytes = channel->readBuffer().data();
        eventHandler_(Event::data(std::vector<std::uint8_t>(bytes, bytes + count)));
    }
    if (error == asio::error::eof) {
        // Set before the event and the stop, so later handlers of this channel do nothing. An
        // open() called from inside the event handler is posted, so it runs after stopChannel()
        // and finds no channel in its way.
        closing_ = true;
        eventHandler_(Event::closed());
        stopChannel();
    } else if (error) {
        closing_ = true;
        eventHandler_(Event::failed(failureText(error)));
        stopChannel();
    } else {
        readNext(channel);
    }
}

void NerimSerialConnection::enqueueWrite(std::vector<std::uint8_t> bytes) {
    // Bytes written before opening or after closing are dropped without an event.
    if (!channel_ || closing_) {
        return;
    }
    channel_->writes().push_back(std::move(bytes));
    // With a write in progress the new bytes only wait, and onWritten() sends them in turn. Of
    // three quick writes the first starts here, the other two from there.
    if (!channel_->writing) {
        writeNext(channel_);
    }
}

// Needs a non-empty queue and no write in progress; a second async_write on the same descriptor
// could mix its bytes with the first.
void NerimSerialConnection::writeNext(const std::shared_ptr<SerialChannel>& channel) {
    channel->writing = true;
    // async_write finishes the whole buffer across partial writes; the deque keeps the front
    // element in place while later ones are queued.
    asio::async_write(channel->descriptor(), asio::buffer(channel->writes().front()),
                      [weak = weak_from_this(), channel](std::error_code error, std::size_t) {
                          if (auto self = weak.lock()) {
                              self->onWritten(channel, error);
                          }
                      });
}

void NerimSerialConnection::onWritten(const std::shared_ptr<SerialChannel>& channel,
                                      std::error_code error) {
    channel->writing = false;
    if (channel != channel_ || closing_) {
        return;
    }
    // Removed only now, because the operation was reading from this element's memory until it
    // completed.
    channel->writes().pop_front();
    if (error) {
        eventHandler_(Event::failed(failureText(error)));
    }
    if (channel_ == channel && !closing_ && !channel->writes().empty()) {
        writeNext(channel);
    }
}

// Needs a current channel. The reset drops just this reference: pending handlers keep the channel
// and its buffers until they have run.
void NerimSerialConnection::stopChannel() {
    channel_->stop();
    channel_.reset();
}

std::string NerimSerialConnection::failureText(std::error_code error) const {
    // Only system errors carry an errno that can be worded like those of opening. The empty group
    // leaves out the permission hint; other categories, such as asio's own, supply their own
    // message.
    if (error.category() == std::system_category()) {
        return serialPosixText(error.value(), {}, text_);
    }
    return error.message();
}

} // namespace nerim
