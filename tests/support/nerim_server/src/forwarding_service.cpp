/*
 * Bridges one client stream to one loopback TCP connection per request and keeps a record of each
 * attempt, refused ones included. `open` checks the request and starts a pump thread, which
 * connects, answers, and copies target bytes to the client while a writer thread copies the other
 * way. Frames from the client reach the socket directly or through the `toTarget` queue, and
 * `acknowledged` reopens the send window the pump waits on. The service's `mutex_` guards the
 * plan, the list and the records, and each forward's own mutex guards its queue, flags and
 * counters; the two are not held together.
 */
#include "forwarding_service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frame_writer.h"

namespace nerim::test {

namespace {

// The most data one frame to the client carries; a longer read is split, and the oversized fault
// sends one byte more.
constexpr std::size_t maximumDataBytes = 32768;
constexpr std::size_t framesPerRead = 4;
constexpr std::uint64_t resetCode = 0x106;

v1::WireMessage dataFrame(std::string data, bool eof) {
    v1::WireMessage message;
    message.mutable_forward_frame()->set_data(std::move(data));
    message.mutable_forward_frame()->set_eof(eof);
    return message;
}

// The address of a loopback target, or nothing for any other host.
std::optional<sockaddr_storage> loopbackAddress(const std::string& host, std::uint32_t port,
                                                socklen_t& length) {
    // The lookup below takes numeric addresses only and never asks a name server, so this one name
    // is translated by hand; any other name fails the lookup and is refused.
    const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(numeric.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return std::nullopt;
    }
    std::optional<sockaddr_storage> address;
    if (found->ai_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127) {
            address.emplace();
        }
    } else if (found->ai_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        // IPv6 has a single loopback address, ::1; an IPv4 loopback address mapped into IPv6 does
        // not pass.
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
            address.emplace();
        }
    }
    // `length` is written only for an accepted address, so the caller may use it only when a value
    // is returned.
    if (address) {
        std::memcpy(&*address, found->ai_addr, found->ai_addrlen);
        length = found->ai_addrlen;
    }
    ::freeaddrinfo(found);
    return address;
}

// A connected socket, or the error code to answer: "target_unavailable" or "target_timeout".
struct Connected {
    // Decides the outcome: -1 means failure with `code` and `message` filled in, otherwise both
    // are empty and the receiver must close the descriptor.
    int fd = -1;
    std::string code;
    std::string message;
};

// Connects in non-blocking mode so that `poll` can bound the wait, then returns the socket in
// blocking mode. On failure the socket is closed here.
Connected connectTo(const sockaddr_storage& address, socklen_t length,
                    std::chrono::milliseconds timeout) {
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return {-1, "target_unavailable", std::strerror(errno)};
    }
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    int error = result == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
        if (ready == 0) {
            ::close(fd);
            return {-1, "target_timeout", "the target did not accept the connection in time"};
        }
        // A socket becomes writable when a connect fails as well as when it succeeds; SO_ERROR
        // tells which, and overwrites the EINPROGRESS held in `error`.
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    }
    if (error != 0) {
        ::close(fd);
        return {-1, "target_unavailable", std::strerror(error)};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {fd, {}, {}};
}

} // namespace

// The state of one forward, shared by the service's list, the pump and the writer. The fields
// above the mutex are set in `open` before the pump starts and are not changed afterwards.
struct ForwardingService::Forward {
    TestStreamId stream;
    std::string requestID;
    std::function<void(const v1::WireMessage&, bool)> send;
    std::function<void(const std::vector<v1::WireMessage>&, bool)> sendEach;
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    std::chrono::milliseconds connectTimeout{0};
    // Copied from the plan at opening: how many unacknowledged stream bytes may be outstanding
    // when the next batch is let out.
    std::size_t sendWindow = 0;
    ForwardFault fault = ForwardFault::none;

    // Guarded by `mutex`.
    std::mutex mutex;
    // The writer waits on this for new pieces and, after the end mark, for the client to let go or
    // the service to close.
    std::condition_variable changed;      // for the writer: a piece to write, or the end
    std::condition_variable windowOpened; // for the pump: room in the send window, or the end
    bool waitingForWindow = false;        // the pump waits for `windowOpened`
    std::deque<std::optional<std::string>> toTarget; // nullopt: the client's end mark
    bool clientGone = false;
    bool closing = false;     // the service is going
    bool writing = false;     // the writer holds a piece taken from `toTarget`
    std::uint64_t queued = 0; // stream bytes sent to the client
    // The highest stream offset the client has acknowledged. It must not pass `queued`, because
    // their unsigned difference would wrap to a huge value and keep the window shut.
    std::uint64_t acknowledged = 0;
    // Stays -1 until the pump has connected; until then frames from the client can only be queued.
    int fd = -1;

    ForwardRecord record; // guarded by the service's mutex
    std::thread pump;
};

ForwardingService::ForwardingService(ForwardingPlan plan) : plan_(plan) {}

// Ends every forward before the members go away: all are told to stop first, then joined, so they
// wind down side by side. A pump still connecting is waited for until its connect returns.
ForwardingService::~ForwardingService() {
    std::vector<std::shared_ptr<Forward>> forwards;
    {
        // The list is copied so that `mutex_` is free during the joins: a finishing pump takes it
        // in `update`, and holding it here would deadlock.
        std::lock_guard lock(mutex_);
        forwards = forwards_;
    }
    for (auto& forward : forwards) {
        {
            std::lock_guard lock(forward->mutex);
            forward->closing = true;
            // The shutdown wakes a thread blocked in a read or send, which the condition variables
            // cannot reach.
            if (forward->fd >= 0) {
                ::shutdown(forward->fd, SHUT_RDWR);
            }
        }
        forward->changed.notify_all();
        forward->windowOpened.notify_all();
    }
    for (auto& forward : forwards) {
        // A refused forward is in the list too but never got a thread.
        if (forward->pump.joinable()) {
            forward->pump.join();
        }
    }
}

void ForwardingService::registerHandler(NerimTestServer& server,
                                        std::function<void(TestStreamId, std::uint64_t)> reset) {
    // Kept for the pump threads, which call it when the target fails or a planned fault asks for a
    // reset, so it has to be set before any forward opens.
    reset_ = std::move(reset);
    server.registerHandler(v1::Request::kOpenTcpForward,
                           [this](RequestContext& context) { open(context); });
}

// Affects later opens only for the timeout, window and fault, since each forward copies them when
// it opens.
void ForwardingService::setPlan(ForwardingPlan plan) {
    std::lock_guard lock(mutex_);
    plan_ = plan;
}

bool ForwardingService::recordsFrames() const {
    std::lock_guard lock(mutex_);
    return plan_.recordFrames;
}

// Returns copies in opening order, so the caller can read them without the lock while the forwards
// go on.
std::vector<ForwardRecord> ForwardingService::forwards() const {
    std::lock_guard lock(mutex_);
    std::vector<ForwardRecord> records;
    records.reserve(forwards_.size());
    for (const auto& forward : forwards_) {
        records.push_back(forward->record);
    }
    return records;
}

// Checks `done` at once and again after each change to a record, and returns its last answer,
// false on timeout. `done` runs with `mutex_` held, so it must not call methods of this service
// that lock it.
bool ForwardingService::waitFor(const std::function<bool(const std::vector<ForwardRecord>&)>& done,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        std::vector<ForwardRecord> records;
        records.reserve(forwards_.size());
        for (const auto& forward : forwards_) {
            records.push_back(forward->record);
        }
        return done(records);
    });
}

// The way to change a record once the forward is in the list: the change runs under `mutex_`, then
// waiters in `waitFor` look again. `change` must not lock `mutex_` itself.
void ForwardingService::update(const std::shared_ptr<Forward>& forward,
                               const std::function<void(ForwardRecord&)>& change) {
    {
        std::lock_guard lock(mutex_);
        change(forward->record);
    }
    changed_.notify_all();
}

void ForwardingService::acknowledged(TestStreamId stream, std::uint64_t offset) {
    std::shared_ptr<Forward> forward;
    {
        std::lock_guard lock(mutex_);
        // Searches from the newest forward back. Acknowledgements for streams that carry no
        // forward find nothing and are ignored.
        for (auto it = forwards_.rbegin(); it != forwards_.rend(); ++it) {
            if ((*it)->stream == stream) {
                forward = *it;
                break;
            }
        }
    }
    if (!forward) {
        return;
    }
    // Every acknowledgement comes here, on the QUIC thread: the pump is woken only when it
    // waits for the room this one makes, so that acknowledgements cost no thread wake-ups.
    bool opened = false;
    {
        std::lock_guard lock(forward->mutex);
        // Offsets are cumulative, so a smaller one arriving late must not move the mark back.
        forward->acknowledged = std::max(forward->acknowledged, offset);
        // With 100000 bytes queued and a window of 65536, an offset of 30000 leaves 70000
        // outstanding and wakes nobody; an offset of 40000 leaves 60000 and opens the window.
        opened = forward->waitingForWindow &&
                 forward->queued - forward->acknowledged <= forward->sendWindow;
    }
    if (opened) {
        forward->windowOpened.notify_one();
    }
}

// Either refuses at once, with a record but no thread, or keeps the stream open and leaves the
// answer to the pump, so that connecting does not hold up the server thread.
void ForwardingService::open(RequestContext& context) {
    const auto& request = context.request().open_tcp_forward();
    auto forward = std::make_shared<Forward>();
    forward->stream = TestStreamId{context.connection(), context.stream()};
    forward->requestID = context.request().request_id();
    forward->send = context.sender();
    forward->sendEach = context.batchSender();
    // The record can be filled without the lock here because the forward is not yet in the list.
    forward->record.connection = context.connection();
    forward->record.stream = context.stream();
    forward->record.requestID = forward->requestID;
    forward->record.mappingID = request.mapping_id();
    forward->record.host = request.host();
    forward->record.port = request.port();

    std::string refusal;
    std::string refusalMessage;
    {
        std::lock_guard lock(mutex_);
        const auto live = std::count_if(forwards_.begin(), forwards_.end(),
                                        [](const auto& other) { return other->record.live; });
        forward->connectTimeout = plan_.connectTimeout;
        forward->sendWindow = plan_.sendWindow;
        forward->fault = plan_.fault;
        // A limit of 0 means no limit. With a limit of 2 and two live forwards, the third is
        // refused; refused and finished ones do not count.
        if (plan_.maximumForwards != 0 && static_cast<std::size_t>(live) >= plan_.maximumForwards) {
            refusal = "quota";
            refusalMessage = "too many forwards";
        }
    }
    auto address = loopbackAddress(request.host(), request.port(), forward->addressLength);
    // A quota refusal takes precedence over a bad target. The port is checked here because
    // `loopbackAddress` does not check its range.
    if (refusal.empty() && (!address || request.port() == 0 || request.port() > 65535)) {
        refusal = "target_unavailable";
        refusalMessage = "the test server forwards only to loopback targets";
    }
    if (!refusal.empty()) {
        forward->record.result = refusal;
        forward->record.live = false;
        {
            // Listed before the error reply goes out, so the record is already there when the
            // client sees the refusal.
            std::lock_guard lock(mutex_);
            forwards_.push_back(forward);
        }
        changed_.notify_all();
        context.replyError(refusal, refusalMessage);
        return;
    }
    forward->address = *address;

    // The stream's handlers hold only a weak pointer, so they do not prolong the forward's life; a
    // frame that comes after it is gone is dropped before the service is touched.
    std::weak_ptr<Forward> weak = forward;
    auto onFrame = [this, weak](const v1::WireMessage& message) {
        auto forward = weak.lock();
        if (!forward || !message.has_forward_frame()) {
            return;
        }
        const auto& frame = message.forward_frame();
        const std::size_t size = frame.data().size();
        // Counted before the bytes are passed on, so whatever the target has received is already
        // in the record. An empty frame adds nothing to the counts.
        update(forward, [&](ForwardRecord& record) {
            if (size > 0) {
                record.bytesFromClient += size;
                ++record.dataFramesFromClient;
                record.largestFrameFromClient = std::max(record.largestFrameFromClient, size);
            }
            record.clientEnded = record.clientEnded || frame.eof();
        });
        bool queuedForWriter = false;
        {
            std::lock_guard lock(forward->mutex);
            if (size > 0) {
                // Written here when nothing waits before it and the socket takes it at once:
                // one thread hand-off less on the round trip.
                std::size_t written = 0;
                // All three conditions keep the bytes in order: nothing queued, no piece half
                // written by the writer, and a connected socket. Testing the queue alone would let
                // this frame overtake a piece already taken from it.
                if (forward->toTarget.empty() && !forward->writing && forward->fd >= 0) {
                    const ssize_t sent =
                        ::send(forward->fd, frame.data().data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
                    written = sent > 0 ? static_cast<std::size_t>(sent) : 0;
                }
                // Only the rest is queued: if the socket takes 300 of 1000 bytes, the writer gets
                // 700. A failed send counts as 0, so the writer retries the whole piece and meets
                // any lasting error itself.
                if (written < size) {
                    forward->toTarget.emplace_back(frame.data().substr(written));
                    queuedForWriter = true;
                }
            } else if (frame.eof()) {
                forward->toTarget.emplace_back(std::nullopt);
                queuedForWriter = true;
            }
        }
        if (queuedForWriter) {
            forward->changed.notify_all();
        }
    };
    auto onEnd = [this, weak] {
        auto forward = weak.lock();
        if (!forward) {
            return;
        }
        update(forward, [](ForwardRecord& record) { record.clientGone = true; });
        {
            std::lock_guard lock(forward->mutex);
            forward->clientGone = true;
        }
        // Both threads may be asleep, the writer for a piece and the pump for window room, so both
        // are woken to see that the client is gone.
        forward->changed.notify_all();
        forward->windowOpened.notify_all();
    };
    // The handlers are in place before the pump starts; frames that arrive while it is still
    // connecting wait in `toTarget`.
    context.keepStream(std::move(onFrame), std::move(onEnd));
    {
        std::lock_guard lock(mutex_);
        forwards_.push_back(forward);
    }
    changed_.notify_all();
    forward->pump = std::thread([this, forward] { pump(forward); });
}

// The life of one forward on its own thread: connect, answer, copy until both directions have
// ended, close.
void ForwardingService::pump(const std::shared_ptr<Forward>& forward) {
    Connected connected =
        connectTo(forward->address, forward->addressLength, forward->connectTimeout);
    v1::WireMessage reply;
    reply.mutable_response()->set_request_id(forward->requestID);
    if (connected.fd < 0) {
        reply.mutable_response()->mutable_error()->set_code(connected.code);
        reply.mutable_response()->mutable_error()->set_message(connected.message);
        // Recorded before the reply goes out: a test reads the record once the reply arrives.
        update(forward, [&](ForwardRecord& record) {
            record.result = connected.code;
            record.live = false;
        });
        forward->send(reply, true);
        return;
    }
    {
        std::lock_guard lock(forward->mutex);
        forward->fd = connected.fd;
        // The service may have begun closing before `fd` was set, in which case its destructor had
        // no socket to shut down. Without this check the read below could block and the join would
        // hang.
        if (forward->closing) {
            ::shutdown(connected.fd, SHUT_RDWR);
        }
    }
    reply.mutable_response()->mutable_ack()->set_message("forwarding");
    {
        std::lock_guard lock(forward->mutex);
        // The reply is part of the stream, so acknowledged offsets include its bytes. It is
        // counted before sending so that no acknowledgement can run ahead of `queued`.
        forward->queued += frameSizeOf(reply);
    }
    update(forward, [](ForwardRecord& record) { record.result = "ack"; });
    forward->send(reply, false);

    std::thread writer([this, forward] { copyToTarget(forward); });
    copyToClient(forward, forward->fault);
    // The writer still uses the descriptor, so it must end before the close. When the target
    // finishes first, this wait also lets the client keep sending until it lets go.
    writer.join();
    ::close(connected.fd);
    update(forward, [](ForwardRecord& record) { record.live = false; });
}

// Reads from the target and frames what it reads for the client, until the target ends, the client
// goes, the service closes or a fault has been played. Returning does not end the forward, since
// the pump still waits for the writer.
void ForwardingService::copyToClient(const std::shared_ptr<Forward>& forward, ForwardFault fault) {
    // Frames in order with one hand-over to the QUIC thread, once the client's window has room.
    const auto sendFrames = [&](const std::vector<v1::WireMessage>& messages, bool finish) {
        std::size_t size = 0;
        for (const auto& message : messages) {
            size += frameSizeOf(message);
        }
        std::unique_lock lock(forward->mutex);
        forward->waitingForWindow = true;
        // The window is compared before the new batch is added, so one batch may overshoot it:
        // with exactly 65536 bytes outstanding and a window of 65536, four full frames still go
        // out. A batch larger than the window therefore cannot stall for good.
        forward->windowOpened.wait(lock, [&] {
            return forward->clientGone || forward->closing ||
                   forward->queued - forward->acknowledged <= forward->sendWindow;
        });
        forward->waitingForWindow = false;
        if (forward->clientGone || forward->closing) {
            return false;
        }
        forward->queued += size;
        // Released before the hand-over so that acknowledgements and incoming frames, which take
        // this mutex, are not held up by the send.
        lock.unlock();
        forward->sendEach(messages, finish);
        return true;
    };
    const auto sendFrame = [&](v1::WireMessage message, bool finish) {
        return sendFrames({std::move(message)}, finish);
    };
    // The first three faults break the exchange right after the ack, without reading from the
    // target; only `endFirst` finishes the stream.
    if (fault == ForwardFault::emptyFrameWithoutEOF) {
        sendFrame(dataFrame("", false), false);
        return;
    }
    if (fault == ForwardFault::oversizedFrame) {
        sendFrame(dataFrame(std::string(maximumDataBytes + 1, 'o'), false), false);
        return;
    }
    if (fault == ForwardFault::endFirst) {
        sendFrame(dataFrame("", true), true);
        return;
    }
    // A read takes up to a few frames' worth, which leave together: the wake-ups per byte, not
    // the frames, bound the rate. A reset while copying comes after one frame, as it always did.
    const std::size_t readSize =
        maximumDataBytes * (fault == ForwardFault::resetWhileCopying ? 1 : framesPerRead);
    std::string buffer(readSize, '\0');
    for (;;) {
        // Blocks until the target sends or ends. The writer or the destructor gets it out of here
        // by shutting the socket down, which reads as an end.
        const ssize_t got = ::read(forward->fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // The target reset its connection: so does the server with the stream.
            reset_(forward->stream, resetCode);
            return;
        }
        if (got == 0) {
            // An end caused by our own shutdown is not recorded as the target's: by then the
            // client is gone or the service is closing, and `sendFrame` returns false.
            if (sendFrame(dataFrame("", true), true)) {
                update(forward, [](ForwardRecord& record) { record.targetEnded = true; });
            }
            return;
        }
        const auto count = static_cast<std::size_t>(got);
        std::vector<v1::WireMessage> frames;
        // A read of 70000 bytes becomes frames of 32768, 32768 and 4464 bytes.
        for (std::size_t at = 0; at < count; at += maximumDataBytes) {
            frames.push_back(
                dataFrame(buffer.substr(at, std::min(maximumDataBytes, count - at)), false));
        }
        if (!sendFrames(frames, false)) {
            return;
        }
        // Added after the hand-over, so the client may hold the bytes a moment before the record
        // shows them; `waitFor` bridges that gap.
        update(forward, [&](ForwardRecord& record) { record.bytesToClient += count; });
        if (fault == ForwardFault::resetWhileCopying) {
            reset_(forward->stream, resetCode);
            return;
        }
    }
}

// Writes the queued pieces in order until the client's end mark, the client's departure, a write
// error or the closing of the service.
void ForwardingService::copyToTarget(const std::shared_ptr<Forward>& forward) {
    for (;;) {
        std::optional<std::string> piece;
        {
            std::unique_lock lock(forward->mutex);
            forward->changed.wait(lock, [&] {
                return !forward->toTarget.empty() || forward->clientGone || forward->closing;
            });
            // Pieces queued before the client went are still written, since an empty queue is
            // needed to stop; closing drops them.
            if (forward->toTarget.empty() || forward->closing) {
                // The client let go without its end mark: close both directions, which also
                // ends the pump's read.
                ::shutdown(forward->fd, SHUT_RDWR);
                return;
            }
            piece = std::move(forward->toTarget.front());
            forward->toTarget.pop_front();
            // Set under the same lock that empties the queue, so the frame handler never sees an
            // empty queue while this piece is unwritten.
            forward->writing = piece.has_value();
        }
        // The end mark closes only the sending side: the target reads an end but can still answer
        // through the pump.
        if (!piece) {
            ::shutdown(forward->fd, SHUT_WR);
            // Wait for the client to let go, then wake the pump if the target is still open.
            std::unique_lock lock(forward->mutex);
            forward->changed.wait(lock, [&] { return forward->clientGone || forward->closing; });
            ::shutdown(forward->fd, SHUT_RDWR);
            return;
        }
        std::size_t offset = 0;
        // A blocking send may still take only part of the piece. MSG_NOSIGNAL turns a closed
        // target into an error here instead of a SIGPIPE that would end the process.
        while (offset < piece->size()) {
            const ssize_t wrote =
                ::send(forward->fd, piece->data() + offset, piece->size() - offset, MSG_NOSIGNAL);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote < 0) {
                return;
            }
            offset += static_cast<std::size_t>(wrote);
        }
        std::lock_guard lock(forward->mutex);
        // Cleared only after the last byte is written; from here the frame handler may send
        // directly again if the queue is empty.
        forward->writing = false;
    }
}

} // namespace nerim::test
