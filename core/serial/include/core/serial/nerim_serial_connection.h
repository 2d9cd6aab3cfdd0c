#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include <core/serial/nerim_serial_configuration.h>
#include <core/serial/serial_texts.h>

namespace nerim {

// What a serial connection reports to its owner.
struct NerimSerialConnectionEvent {
    enum class Kind {
        data,   // bytes read from the device, never empty
        failed, // opening, a read or a write failed: `text` says why
        opened, // the device is open and configured, reading has started
        closed, // the device ended the stream
    };

    Kind kind = Kind::opened;
    std::vector<std::uint8_t> bytes;
    std::string text;

    static NerimSerialConnectionEvent data(std::vector<std::uint8_t> bytes);
    static NerimSerialConnectionEvent failed(std::string text);
    static NerimSerialConnectionEvent opened();
    static NerimSerialConnectionEvent closed();

    bool operator==(const NerimSerialConnectionEvent&) const = default;
};

class SerialChannel;

// One open serial device: opened in raw mode with a configuration's settings, read with one
// read always outstanding (whatever is there, as soon as one byte is), written in call order.
// It is opened once; a new console needs a new connection.
//
// Threads: its state lives on its own strand of the core context. open(), write() and close()
// may be called from any thread and only post work there. The event handler is called on that
// strand, one event at a time in the order they arise; moving them elsewhere is the owner's
// business. Work posted by open() and write(), and the I/O handlers, hold the connection weakly;
// dropping it stops its device.
class NerimSerialConnection : public std::enable_shared_from_this<NerimSerialConnection> {
    struct Key {};

public:
    using EventHandler = std::function<void(NerimSerialConnectionEvent)>;

    // `text` makes the failure texts (the application passes its localization).
    static std::shared_ptr<NerimSerialConnection> make(const asio::any_io_executor& core,
                                                       EventHandler eventHandler,
                                                       TextLookup text = serialTextKeyAsText);

    NerimSerialConnection(Key, const asio::any_io_executor& core, EventHandler eventHandler,
                          TextLookup text);
    ~NerimSerialConnection();
    NerimSerialConnection(const NerimSerialConnection&) = delete;
    NerimSerialConnection& operator=(const NerimSerialConnection&) = delete;

    // The outcome arrives as `opened` or `failed`. Ignored while the device is open.
    void open(NerimSerialConfiguration configuration);
    // A failure arrives as `failed`, and the connection stays open. Bytes written while not open
    // are dropped; no bytes post nothing.
    void write(std::vector<std::uint8_t> bytes);
    // Ends the connection without any further event; pending output is discarded so that
    // closing never waits for a line that flow control holds.
    void close();

private:
    void openOnStrand(const NerimSerialConfiguration& configuration);
    void readNext(const std::shared_ptr<SerialChannel>& channel);
    void onRead(const std::shared_ptr<SerialChannel>& channel, std::error_code error,
                std::size_t count);
    void enqueueWrite(std::vector<std::uint8_t> bytes);
    void writeNext(const std::shared_ptr<SerialChannel>& channel);
    void onWritten(const std::shared_ptr<SerialChannel>& channel, std::error_code error);
    void stopChannel();
    std::string failureText(std::error_code error) const;

    const asio::strand<asio::any_io_executor> strand_;
    const EventHandler eventHandler_;
    const TextLookup text_;

    // Strand only. `channel_` is present from a successful open until the connection stops.
    std::shared_ptr<SerialChannel> channel_;
    bool closing_ = false;
};

} // namespace nerim
