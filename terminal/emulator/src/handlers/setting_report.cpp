// DECRQSS (DCS $ q Pt ST): the setting reports that programs such as vttest ask before they
// start. The request text is short; a longer one is not a request and gets the unknown reply.
#include <functional>

#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {

// Collects the bytes of a request between hook and unhook, then hands the text to the dispatcher,
// which answers from the current buffer, attribute and options. A request that cannot be used
// becomes an empty text, which matches no setting and so still gets a reply, the unknown one. The
// limit is inclusive: 60 bytes held and 4 more are accepted, 5 more are not.
constexpr std::size_t maximumRequestBytes = 64;

class SettingRequest : public DcsHandler {
public:
    using Answer = std::function<void(const std::string& request)>;
    explicit SettingRequest(Answer answer) : answer(std::move(answer)) {}

    void hook(ByteSpan, const Params&, std::uint8_t) override { data.clear(); }

    void put(ByteSpan bytes) override {
        if (data.size() + bytes.size() > maximumRequestBytes) {
            tooLong = true;
            return;
        }
        data.insert(data.end(), bytes.begin(), bytes.end());
    }

    void unhook() override {
        std::string text(data.begin(), data.end());
        // One byte outside ASCII voids the whole request, so no such byte reaches the comparison
        // or the log.
        for (const char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                text.clear();
                break;
            }
        }
        if (tooLong) {
            text.clear();
        }
        answer(text);
    }

private:
    Answer answer;
    Bytes data;
    bool tooLong = false;
};

} // namespace

std::unique_ptr<DcsHandler> makeSettingRequestHandler(Terminal& terminal) {
    // The handler holds a reference to the terminal, which must therefore outlive it.
    return std::make_unique<SettingRequest>(
        [&terminal](const std::string& request) { terminal.dispatch_->reportSetting(request); });
}

void TerminalDispatch::reportSetting(const std::string& request) {
    const Buffer& b = *terminal_.buffer_;
    std::string reply;
    if (request == "\"q") {
        reply = "1$r\"q";
    } else if (request == "\"p") {
        reply = "1$r65;1\"p";
    } else if (request == "r") {
        // Margins are stored from zero and reported from one: rows 0 to 23 are answered as
        // "1;24r".
        reply = "1$r" + std::to_string(b.scrollTop() + 1) + ";" +
                std::to_string(b.scrollBottom() + 1) + "r";
    } else if (request == "m") {
        reply = "1$r" + sgrSettingText(terminal_.curAttr_);
    } else if (request == "s") {
        reply = "1$r" + std::to_string(b.marginLeft() + 1) + ";" +
                std::to_string(b.marginRight() + 1) + "s";
    } else if (request == " q") {
        reply = "1$r" + std::to_string(static_cast<int>(terminal_.options_.cursorStyle) + 1) + " q";
    } else {
        terminal_.logInfo("Unknown DCS + " + request);
        reply = "0$r";
    }
    // The reply is framed in the 7-bit or 8-bit form that the terminal currently sends.
    terminal_.emitReply({introducerBytes(ControlIntroducer::dcs, terminal_.cc_.send8bit), reply,
                         introducerBytes(ControlIntroducer::st, terminal_.cc_.send8bit)});
}

} // namespace brisel
