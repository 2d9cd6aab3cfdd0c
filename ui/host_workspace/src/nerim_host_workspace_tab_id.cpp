/*
 * Gives access to a tab id's payload and hashes the id by its case and payload.
 */
#include <QByteArrayView>
#include <QHash>

#include <ui/host_workspace/nerim_host_workspace_tab_id.h>

namespace nerim {

const std::string& NerimHostWorkspaceTabID::terminalID() const {
    // Returned when the payload holds another type. It is static because the caller gets a
    // reference.
    static const std::string none;
    const auto* id = std::get_if<std::string>(&payload_);
    return id != nullptr ? *id : none;
}

const UUID& NerimHostWorkspaceTabID::uuid() const {
    static const UUID none;
    const auto* id = std::get_if<UUID>(&payload_);
    return id != nullptr ? *id : none;
}

size_t NerimHostWorkspaceTabID::hash(size_t seed) const {
    const NerimHostWorkspaceTabID& tab = *this;
    // The case number first, then the payload.
    size_t hash = ::qHash(static_cast<int>(tab.kind()), seed);
    switch (tab.kind()) {
    case NerimHostWorkspaceTabID::Kind::home:
        return hash;
    case NerimHostWorkspaceTabID::Kind::terminal:
        return ::qHash(QByteArrayView(tab.terminalID().data(),
                                      static_cast<qsizetype>(tab.terminalID().size())),
                       hash);
    // A project and a rule with equal UUIDs are told apart by the case number already mixed into
    // the seed.
    case NerimHostWorkspaceTabID::Kind::project:
    case NerimHostWorkspaceTabID::Kind::forwarding: {
        const auto& bytes = tab.uuid().bytes();
        return ::qHash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), hash);
    }
    }
    // Reached just for a kind outside the listed cases.
    return hash;
}

} // namespace nerim
