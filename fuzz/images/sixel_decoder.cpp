// Arbitrary bytes as the data of one sixel string, put in up to three runs as a program's
// output arrives: the handler of an 80x24 terminal hands off exactly one image, its buffer is
// width x height x 4 bytes, neither side passes 10,000 and the pixels fit the image budget.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_limits.h>
#include <terminal/images/sixel_dcs_handler.h>
#include <terminal/images/sixel_decoder.h>

namespace {

class RecordingDelegate : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan) override {}
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes pixels, int width,
                             int height) override {
        ++images;
        if (width < 0 || height < 0 || width > brisel::sixel::maximumSide ||
            height > brisel::sixel::maximumSide || !brisel::kitty::fitsImageBudget(width, height) ||
            pixels.size() !=
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
            std::fprintf(stderr, "bad image %d x %d with %zu bytes\n", width, height,
                         pixels.size());
            std::abort();
        }
    }
    int images = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const auto delegate = std::make_shared<RecordingDelegate>();
    brisel::TerminalOptions options = brisel::TerminalOptions::defaultOptions();
    options.cols = 80;
    options.rows = 24;
    brisel::Terminal terminal(delegate, options);
    // The first two bytes choose where the runs split.
    const brisel::ByteSpan body(data + 2, size - 2);
    const std::size_t first = body.empty() ? 0 : data[0] % (body.size() + 1);
    const std::size_t second =
        first + (body.size() - first == 0 ? 0 : data[1] % (body.size() - first + 1));
    brisel::SixelDcsHandler handler(terminal);
    handler.hook({}, brisel::Params{0}, 'q');
    handler.put(body.subspan(0, first));
    handler.put(body.subspan(first, second - first));
    handler.put(body.subspan(second));
    handler.unhook();
    if (delegate->images != 1) {
        std::fprintf(stderr, "%d images handed off\n", delegate->images);
        std::abort();
    }
    return 0;
}
