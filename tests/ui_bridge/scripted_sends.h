#pragma once
// A terminal attachment that forwards everything to a real one, except that chosen sends wait
// until the test releases them or fail. It stands in only for the interleavings the test
// server cannot produce on demand (a send still in flight, a send that throws); the bytes
// that do go out reach the real server through the real attachment.
// Thread: the GUI thread (the bridge awaits its sends there, and the test drives it there).
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <core/streaming/terminal_attaching.h>

namespace nerim::test {

class ScriptedSends final : public NerimTerminalAttaching {
public:
    // What happened to the sends, in order: "start N", "end N" (N counts from 0).
    std::vector<std::string> log;
    // The bytes of each send that began.
    std::vector<std::string> started;

    explicit ScriptedSends(std::shared_ptr<NerimTerminalAttaching> real) : real_(std::move(real)) {}

    // The send with this index waits until released.
    void hold(std::size_t index) { held_.insert(index); }
    // The send with this index throws instead of sending.
    void fail(std::size_t index) { failing_.insert(index); }
    // Lets a held send go on; true when it was waiting.
    bool release(std::size_t index) {
        held_.erase(index);
        const auto gate = gates_.find(index);
        if (gate == gates_.end()) {
            return false;
        }
        gate->second->cancel();
        return true;
    }
    bool isWaiting(std::size_t index) const { return gates_.count(index) != 0; }

    const NerimTerminalSummary& terminal() const override { return real_->terminal(); }
    const std::string& history() const override { return real_->history(); }
    const std::optional<NerimTerminalSnapshot>& snapshot() const override {
        return real_->snapshot();
    }
    bool readOnly() const override { return real_->readOnly(); }
    const std::string& resumeToken() const override { return real_->resumeToken(); }
    std::uint32_t semanticStateVersion() const override { return real_->semanticStateVersion(); }
    std::uint32_t historyPagingVersion() const override { return real_->historyPagingVersion(); }
    std::uint32_t stateAckVersion() const override { return real_->stateAckVersion(); }
    std::uint32_t semanticDiffVersion() const override { return real_->semanticDiffVersion(); }
    std::uint32_t clipboardWriteVersion() const override { return real_->clipboardWriteVersion(); }
    std::uint32_t sessionObjectsVersion() const override { return real_->sessionObjectsVersion(); }
    std::uint32_t inputLeaseVersion() const override { return real_->inputLeaseVersion(); }
    std::uint32_t datagramStateVersion() const override { return real_->datagramStateVersion(); }
    const std::string& attachmentID() const override { return real_->attachmentID(); }
    std::uint64_t latencyTraceID() const override { return real_->latencyTraceID(); }
    NerimTerminalEventStream events() const override { return real_->events(); }

    asio::awaitable<void> send(std::string input) override {
        const std::size_t index = started.size();
        started.push_back(input);
        log.push_back("start " + std::to_string(index));
        if (held_.count(index) != 0) {
            auto executor = co_await asio::this_coro::executor;
            auto gate = std::make_shared<asio::steady_timer>(
                executor, std::chrono::steady_clock::time_point::max());
            gates_[index] = gate;
            std::error_code released; // operation_aborted: released or cancelled
            co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, released));
            gates_.erase(index);
        }
        if (failing_.count(index) != 0) {
            log.push_back("end " + std::to_string(index));
            throw std::runtime_error("scripted send failure");
        }
        co_await real_->send(std::move(input));
        log.push_back("end " + std::to_string(index));
    }
    asio::awaitable<void> resize(NerimTerminalSize size) override { return real_->resize(size); }
    asio::awaitable<void> requestHistory(terminal::v2::Anchor before,
                                         std::uint32_t maximumRows) override {
        return real_->requestHistory(std::move(before), maximumRows);
    }
    asio::awaitable<void> requestHistoryPage(terminal::v2::HistoryPageRequest request) override {
        return real_->requestHistoryPage(std::move(request));
    }
    asio::awaitable<void> acknowledgeState(std::string epoch, std::uint64_t generation) override {
        return real_->acknowledgeState(std::move(epoch), generation);
    }
    asio::awaitable<NerimStreamingDiagnostics> streamingDiagnostics() override {
        return real_->streamingDiagnostics();
    }
    asio::awaitable<void> detach() override { return real_->detach(); }
    asio::awaitable<void> cancel() override { return real_->cancel(); }

private:
    std::shared_ptr<NerimTerminalAttaching> real_;
    std::set<std::size_t> held_;
    std::set<std::size_t> failing_;
    std::map<std::size_t, std::shared_ptr<asio::steady_timer>> gates_;
};

} // namespace nerim::test
