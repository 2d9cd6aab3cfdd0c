#pragma once

// An image placed on a terminal row. The screen model only stores and counts them.

#include <memory>
#include <vector>

namespace brisel {

class TerminalImage {
public:
    virtual ~TerminalImage() = default;
    virtual int pixelWidth() const = 0;
    virtual int pixelHeight() const = 0;
    virtual int col() const = 0;
    virtual void setCol(int col) = 0;
};

using TerminalImageList = std::vector<std::shared_ptr<TerminalImage>>;

} // namespace brisel
