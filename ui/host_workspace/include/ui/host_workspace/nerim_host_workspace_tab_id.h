#pragma once

#include <QHashFunctions>
#include <QtGlobal>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <core/identity/uuid.h>

namespace nerim {

// The identity of one tab of a host workspace, and the remembered tab of a host: home, a
// terminal by its id, a files project or a forwarding rule's detail page by their UUIDs.
class NerimHostWorkspaceTabID {
public:
    // The case numbers that hashing starts from.
    enum class Kind : std::uint8_t { home = 0, terminal = 1, project = 2, forwarding = 3 };

    NerimHostWorkspaceTabID() = default;
    static NerimHostWorkspaceTabID home() { return {}; }
    static NerimHostWorkspaceTabID terminal(std::string id) {
        return NerimHostWorkspaceTabID(Kind::terminal, std::move(id));
    }
    static NerimHostWorkspaceTabID project(const UUID& id) {
        return NerimHostWorkspaceTabID(Kind::project, id);
    }
    static NerimHostWorkspaceTabID forwarding(const UUID& id) {
        return NerimHostWorkspaceTabID(Kind::forwarding, id);
    }

    Kind kind() const { return kind_; }
    bool isHome() const { return kind_ == Kind::home; }
    // The terminal id; empty for the other kinds.
    const std::string& terminalID() const;
    // The project's or rule's UUID; the nil UUID for the other kinds.
    const UUID& uuid() const;

    friend bool operator==(const NerimHostWorkspaceTabID&,
                           const NerimHostWorkspaceTabID&) = default;
    // Found through the argument only, so that it hides no other qHash of the namespace.
    friend size_t qHash(const NerimHostWorkspaceTabID& tab, size_t seed = 0) {
        return tab.hash(seed);
    }

private:
    size_t hash(size_t seed) const;

    using Payload = std::variant<std::monostate, std::string, UUID>;
    NerimHostWorkspaceTabID(Kind kind, Payload payload)
        : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_ = Kind::home;
    Payload payload_;
};

} // namespace nerim
