#pragma once

#include <QHashFunctions>
#include <QtGlobal>

namespace nerim {

// The identity of one tab inside NerimTerminalWorkspaceView: opaque, compared and hashed only.
// NerimTerminalWorkspaceAdapter maps each owner's own tab identity onto these keys.
class NerimTabKey {
public:
    constexpr explicit NerimTabKey(quint64 value) : value_(value) {}

    constexpr quint64 value() const { return value_; }
    friend constexpr bool operator==(NerimTabKey, NerimTabKey) = default;
    friend size_t qHash(NerimTabKey key, size_t seed = 0) { return qHash(key.value_, seed); }

private:
    quint64 value_;
};

} // namespace nerim
