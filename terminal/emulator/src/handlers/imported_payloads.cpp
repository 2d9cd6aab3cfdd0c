/*
 * Keeps a two-way table of texts and 16-bit atoms, in which the first atom given to a text stays,
 * and shares one map object among rows with equal contents.
 */
#include <terminal/emulator/imported_payloads.h>

namespace brisel {

std::optional<std::uint16_t> ImportedPayloads::atomOf(const std::string& text) const {
    if (const auto found = byText_.find(text); found != byText_.end()) {
        return found->second;
    }
    return std::nullopt;
}

bool ImportedPayloads::holds(const std::string& text, std::uint16_t atom) const {
    const auto found = textOfAtom_.find(atom);
    return found != textOfAtom_.end() && *found->second == text;
}

void ImportedPayloads::add(const std::string& text, std::uint16_t atom) {
    const auto [entry, added] = byText_.emplace(text, atom);
    if (added) {
        // Map nodes never move, so the key's address stays valid.
        textOfAtom_.emplace(atom, &entry->first);
    }
}

std::shared_ptr<const ImportedPayloads::Map> ImportedPayloads::shareRowMap(Map links) {
    if (const auto found = rowMaps_.find(links); found != rowMaps_.end()) {
        return found->second;
    }
    // The copy must be made first, because links is moved from on the next line.
    auto shared = std::make_shared<const Map>(links);
    rowMaps_.emplace(std::move(links), shared);
    return shared;
}

void ImportedPayloads::merge(const std::shared_ptr<const Map>& rowMap) {
    for (const auto& [text, atom] : *rowMap) {
        add(text, atom);
    }
    // A map object seen before is known by its address and skips the lookup by contents; a new one
    // becomes the shared copy unless an equal map is there.
    if (merged_.try_emplace(rowMap.get(), rowMap).second) {
        rowMaps_.try_emplace(*rowMap, rowMap);
    }
}

} // namespace brisel
