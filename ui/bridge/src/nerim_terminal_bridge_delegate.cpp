// The view's reports that are neither input nor size: history on scrolling, links and the
// latency trace points of wheel and draw passes.
#include <QDesktopServices>
#include <array>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <core/platform/cancellation.h>
#include <core/streaming/terminal_latency_trace.h>
#include <ui/bridge/nerim_terminal_bridge.h>

namespace nerim {

namespace {

namespace Trace = NerimTerminalLatencyTrace;

// Lower case, as linkURL() lowers the scheme before it compares.
constexpr std::array<std::string_view, 3> allowedLinkSchemes{"http", "https", "mailto"};

// Well-formed UTF-8 with no scalar of the categories Cc and Cf (a U+200E can make a link read
// as something else than what it opens).
bool hasOnlyVisibleScalars(std::string_view text) {
    // U8_NEXT moves the position past each sequence itself and gives a negative scalar for a
    // malformed one. The 32-bit length is enough because linkURL() tests the size limit before
    // calling this.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) {
            return false;
        }
        const auto category = static_cast<UCharCategory>(u_charType(scalar));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) {
            return false;
        }
    }
    return true;
}

// The thousandfold wheel delta as a trace value; 0 when it does not fit.
std::int64_t traceDelta(double rawDelta) {
    // The fraction left after scaling is cut towards zero: 2.0625 becomes 2062.5 and is recorded
    // as 2062, -1.5 as -1500.
    const double scaled = std::trunc(rawDelta * 1000.0);
    // 2^63 is exact as a double; anything at or beyond it does not fit.
    constexpr double limit = 9'223'372'036'854'775'808.0;
    // The bounds differ because -2^63 itself fits into 64 bits and 2^63 does not. The test has to
    // precede the cast, which is undefined for values out of range, and it also catches NaN and
    // infinity.
    if (!std::isfinite(scaled) || scaled >= limit || scaled < -limit) {
        return 0;
    }
    return static_cast<std::int64_t>(scaled);
}

} // namespace

// Turns link text from the terminal into a URL that may be opened, or nothing. Length and
// characters are checked on the raw bytes before parsing, and strict mode keeps Qt from repairing
// a malformed URL into a different one.
std::optional<QUrl> NerimTerminalBridge::linkURL(std::string_view text) {
    if (text.empty() || text.size() > maximumLinkBytes || !hasOnlyVisibleScalars(text)) {
        return std::nullopt;
    }
    QUrl url = QUrl::fromEncoded(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                 QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const std::string scheme = url.scheme().toLower().toStdString();
    if (std::find(allowedLinkSchemes.begin(), allowedLinkSchemes.end(), scheme) ==
        allowedLinkSchemes.end()) {
        return std::nullopt; // also a URL without scheme
    }
    // "https:notes.txt" parses but names no host and is refused; a mailto URL has none by nature.
    if (scheme != "mailto" && url.host().isEmpty()) {
        return std::nullopt;
    }
    return brisel::TerminalView::withoutMailAttachments(url);
}

// A link that linkURL() refuses is ignored without a message.
void NerimTerminalBridge::openLink(brisel::TerminalView&, const std::string& link,
                                   const std::map<std::string, std::string>&) {
    if (const std::optional<QUrl> url = linkURL(link)) {
        QDesktopServices::openUrl(*url);
    }
}

void NerimTerminalBridge::scrolled(brisel::TerminalView&, double) {
    if (!isSemantic()) {
        return;
    }
    // The position is read from the view; the value passed with the event is not used.
    const auto [top, atBottom] = view_->viewportPosition();
    // Recorded before the distance check, so the replica knows the reader's place even when no
    // history is requested.
    replica_.setDisplayAnchor(top.value(),
                              atBottom ? NerimDisplayFollows::output : NerimDisplayFollows::anchor);
    if (top.value() > historyRequestRows) {
        return;
    }
    // None when the replica has no older rows to ask for or a request is already out.
    std::optional<terminal::v2::HistoryPageRequest> request = replica_.nextHistoryRequest();
    if (!request) {
        return;
    }
    // The closure passes everything by value into the coroutine's parameters, so the request and
    // the attachment stay alive while it is suspended, even if the bridge moves to another
    // attachment.
    lastHistoryRequest_ = Task<void>::spawn(
        executor_, [weak = weak_from_this(), attachment = attachment_,
                    generation = attachmentGeneration_, request = std::move(*request)]() mutable {
            return sendHistoryRequest(weak, attachment, generation, std::move(request));
        });
}

// Waits without owning the bridge and locks it afterwards. Cancellation ends quietly, and success
// needs no further step here.
asio::awaitable<void> NerimTerminalBridge::sendHistoryRequest(
    std::weak_ptr<NerimTerminalBridge> weak, std::shared_ptr<NerimTerminalAttaching> attachment,
    std::int64_t generation, terminal::v2::HistoryPageRequest request) {
    std::exception_ptr failure;
    try {
        co_await attachment->requestHistoryPage(std::move(request));
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure from an earlier attachment is dropped: a request sent under generation 3 that
    // fails after attach() made it 4 must not disconnect the new one.
    if (auto bridge = weak.lock();
        failure && bridge && bridge->attachmentGeneration_ == generation) {
        bridge->reportFailure(failure, FailureKind::transport);
    }
}

// Going through 32 bits keeps a negative phase short: -1 is recorded as 4294967295, not as a
// 64-bit value.
void NerimTerminalBridge::scrollWheelPhase(brisel::TerminalView&, int phase, int momentumPhase) {
    Trace::record(
        Trace::Point::wheelPhase,
        {.id = attachment_->latencyTraceID(),
         .depth = pendingInputSends_,
         .phase = static_cast<std::uint64_t>(static_cast<std::uint32_t>(phase)),
         .momentum = static_cast<std::uint64_t>(static_cast<std::uint32_t>(momentumPhase))});
}

// The trace fields are reused here: bytes carries the thousandfold delta and phase is 1 for a
// precise device, otherwise 0.
void NerimTerminalBridge::scrollWheelDelta(brisel::TerminalView&, bool precise, int lines,
                                           double rawDelta) {
    Trace::record(Trace::Point::wheelDelta, {.id = attachment_->latencyTraceID(),
                                             .count = lines,
                                             .bytes = traceDelta(rawDelta),
                                             .depth = pendingInputSends_,
                                             .phase = precise ? 1U : 0U});
}

// Start and completion carry the generation of the held state, which ties a draw to the state it
// showed; 0 stands for no state yet, as on a legacy attachment.
void NerimTerminalBridge::drawPass(brisel::TerminalView&, bool completed) {
    const auto& held = replica_.heldState();
    Trace::record(
        completed ? Trace::Point::drawCompleted : Trace::Point::drawStarted,
        {.id = attachment_->latencyTraceID(), .generation = held ? held->generation() : 0});
}

} // namespace nerim
