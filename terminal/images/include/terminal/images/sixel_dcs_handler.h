#pragma once

// The consumer of one sixel DCS string: collects the data and, at the end of the string,
// decodes it and hands the image to the terminal's delegate (shown at the cursor).
// Thread: the terminal's; one instance per string, released by the parser.

#include <terminal/emulator/parser_types.h>

namespace brisel {

class Terminal;

class SixelDcsHandler final : public DcsHandler {
public:
    /// Bound to the terminal that made it, without owning it (the terminal's parser owns the
    /// handler).
    explicit SixelDcsHandler(Terminal& terminal) : terminal_(terminal) {}

    /// The parameters (aspect ratio, background selection, grid size) are ignored.
    void hook(ByteSpan collect, const Params& params, std::uint8_t finalByte) override;
    void put(ByteSpan data) override;
    /// Decodes on the terminal's thread; without a delegate the image is dropped.
    void unhook() override;

    const Bytes& data() const { return data_; }

private:
    Terminal& terminal_;
    Bytes data_;
};

} // namespace brisel
