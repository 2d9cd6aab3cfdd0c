#pragma once

#include <memory>

namespace nerim::terminal::v2 {
class Row;
} // namespace nerim::terminal::v2

namespace nerim {

// A row is never changed once built: replicas, render states, retained viewport generations
// and the states made from them share it.
using NerimSharedRow = std::shared_ptr<const terminal::v2::Row>;

} // namespace nerim
