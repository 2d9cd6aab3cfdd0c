// The flow of one accepted connection: open the forward within 12 seconds, then copy both ways,
// each direction ending on its own, until both ended or one failed. Everything runs on the
// listener's strand, so the flow needs no lock: one result per operation comes from Asio's
// completion, and a cancelled flow closes its socket and stream at once.
#include <string>

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <core/client/nerim_transport_error.h>
#include <core/forwarding/nerim_tcp_forward_listener.h>
#include <core/platform/cancellation.h>
#include <core/platform/deadline.h>
#include <core/platform/one_shot_continuation.h>

namespace nerim {

using asio::ip::tcp;

namespace {

// Throws the failure of a socket operation: CancellationError for an aborted one, else the
// system's error with its own text.
void throwSocketError(const std::error_code& error) {
    if (error == asio::error::operation_aborted) {
        throw CancellationError();
    }
    throw std::system_error(error);
}

// The two copy loops of a flow, on the flow's strand: the first failure, or the end of both.
struct CopyPhase {
    int running = 2;
    bool failed = false;
    std::shared_ptr<OneShotContinuation<void>> finished = OneShotContinuation<void>::make();

    void childEnded(const std::exception_ptr& error) {
        --running;
        if (error && !failed) {
            failed = true;
            finished->fail(error);
        }
        if (running == 0) {
            finished->resume();
        }
    }
};

} // namespace

asio::awaitable<void> NerimTCPForwardListener::runFlow(Weak weak, Socket socket, UUID id) {
    std::shared_ptr<NerimTCPForwardStream> stream;
    std::exception_ptr failure;
    try {
        OpenForward open;
        const ContinuousClock* clock = nullptr;
        {
            auto self = lockOwner(weak);
            open = self->open_;
            clock = self->clock_;
        }
        auto opening = [open] { return open(); };
        auto onDeadline = []() -> asio::awaitable<void> {
            throw NerimTransportError::timedOut(
                "Forwarding target did not answer within 12 seconds");
            co_return;
        };
        stream = co_await withDeadline(*clock, clock->now() + openLimit, std::move(opening),
                                       std::move(onDeadline));
        co_await copyBothWays(weak, socket, stream);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stream) {
        stream->cancel();
    }
    std::error_code ignored;
    socket->close(ignored);
    const bool cancelled = co_await isTaskCancelled();
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // A stopped listener and a cancelled flow report nothing.
    if (failure && !cancelled && !self->stopped_.load() && !isCancellation(failure)) {
        self->reportFlowError(failure);
    }
    self->removeFlowIsolated(id);
}

asio::awaitable<void>
NerimTCPForwardListener::copyBothWays(Weak weak, Socket socket,
                                      std::shared_ptr<NerimTCPForwardStream> stream) {
    auto phase = std::make_shared<CopyPhase>();
    const auto executor = co_await asio::this_coro::executor;
    auto remote = [weak, socket, stream, phase]() -> asio::awaitable<void> {
        std::exception_ptr error;
        try {
            co_await copyToRemote(weak, socket, stream);
        } catch (...) {
            error = std::current_exception();
        }
        phase->childEnded(error);
    };
    auto local = [weak, socket, stream, phase]() -> asio::awaitable<void> {
        std::exception_ptr error;
        try {
            co_await copyToLocal(weak, socket, stream);
        } catch (...) {
            error = std::current_exception();
        }
        phase->childEnded(error);
    };
    auto toRemote = Task<void>::spawn(executor, std::move(remote));
    auto toLocal = Task<void>::spawn(executor, std::move(local));
    // A cancelled flow lets go of both ends at once; the cancellation arrives on the strand.
    auto onCancel = [socket, stream] {
        stream->cancel();
        std::error_code ignored;
        socket->close(ignored);
    };
    std::exception_ptr failure;
    try {
        co_await phase->finished->wait(std::move(onCancel));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        stream->cancel();
        std::error_code ignored;
        socket->close(ignored);
        toRemote.cancel();
        toLocal.cancel();
    }
    co_await toRemote.join();
    co_await toLocal.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void>
NerimTCPForwardListener::copyToRemote(Weak weak, Socket socket,
                                      std::shared_ptr<NerimTCPForwardStream> stream) {
    const auto executor = co_await asio::this_coro::executor;
    // One piece is sent while the next is read: the hand-over to the QUIC threads and back
    // overlaps the socket read instead of following it. Pieces still leave in order, one send
    // at a time. A read takes up to a few frames' worth, which go to the transport in one
    // hand-over: the wake-ups per byte, not the frames, bound the rate.
    Task<void> sending;
    std::size_t sendingBytes = 0;
    struct CancelOnExit {
        Task<void>& task;
        ~CancelOnExit() { task.cancel(); }
    } cancelOnExit{sending};
    std::string buffer(maximumReceiveBytes * framesPerSend, '\0');
    for (;;) {
        co_await checkCancellation();
        std::error_code error;
        auto reading = socket->async_read_some(asio::buffer(buffer),
                                               asio::redirect_error(asio::use_awaitable, error));
        const std::size_t count = co_await std::move(reading);
        if (sending) {
            co_await sending.value();
            sending = {};
            lockOwner(weak)->sentBytes_.fetch_add(sendingBytes);
        }
        if (error == asio::error::eof) {
            std::string endMark;
            co_await stream->send(std::move(endMark));
            co_return;
        }
        if (error) {
            throwSocketError(error);
        }
        sendingBytes = count;
        auto send = [stream, piece = buffer.substr(0, count)]() mutable {
            return stream->sendInFrames(std::move(piece));
        };
        sending = Task<void>::spawn(executor, std::move(send));
    }
}

asio::awaitable<void>
NerimTCPForwardListener::copyToLocal(Weak weak, Socket socket,
                                     std::shared_ptr<NerimTCPForwardStream> stream) {
    const auto executor = co_await asio::this_coro::executor;
    // The next frame is received while this one is written to the socket, as in copyToRemote.
    Task<std::string> receiving;
    struct CancelOnExit {
        Task<std::string>& task;
        ~CancelOnExit() { task.cancel(); }
    } cancelOnExit{receiving};
    const auto receive = [stream] { return stream->receiveArrived(); };
    co_await checkCancellation();
    std::string data = co_await stream->receiveArrived();
    for (;;) {
        if (data.empty()) {
            // The server ended its direction: half-close ours, keep reading the client.
            std::error_code error;
            socket->shutdown(tcp::socket::shutdown_send, error);
            if (error) {
                throwSocketError(error);
            }
            co_return;
        }
        receiving = Task<std::string>::spawn(executor, receive);
        std::error_code error;
        auto writing = asio::async_write(*socket, asio::buffer(data),
                                         asio::redirect_error(asio::use_awaitable, error));
        co_await std::move(writing);
        if (error) {
            throwSocketError(error);
        }
        lockOwner(weak)->receivedBytes_.fetch_add(data.size());
        co_await checkCancellation();
        data = co_await receiving.value();
        receiving = {};
    }
}

} // namespace nerim
