/*
 * Finds row templates by the address of their storage object. entries_ holds them in insertion
 * order, and slots_ is an open-addressed hash table whose values are positions in entries_ plus
 * one, with 0 for a free slot. Once allocated, the table has a power of two of slots and is at
 * most half full, so a probe meets a free slot and ends.
 */
#include <bit>
#include <cassert>
#include <stdexcept>

#include <terminal/emulator/imported_row_templates.h>

namespace brisel {

void ImportedRowTemplates::reserve(std::size_t rows) {
    entries_.reserve(rows);
    if (slots_.size() < 2 * rows) {
        rehash(2 * rows);
    }
}

std::size_t ImportedRowTemplates::home(Identity identity) const {
    // Storage objects are heap blocks: the low bits carry nothing, the multiply spreads the rest.
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(identity));
    return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull) & (slots_.size() - 1);
}

void ImportedRowTemplates::rehash(std::size_t slots) {
    // reserve(100) asks for 200 slots and gets 256; the mask in home needs a power of two.
    slots_.assign(std::bit_ceil(std::max<std::size_t>(slots, 16)), 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t s = home(entries_[i]->row.storage.get());
        while (slots_[s] != 0) {
            s = (s + 1) & (slots_.size() - 1);
        }
        slots_[s] = static_cast<std::uint32_t>(i + 1);
    }
}

const ImportedRowTemplates::Entry* ImportedRowTemplates::find(Identity identity) const {
    // Lookups in insertion order hit this guess and skip the hash.
    if (nextGuess_ < entries_.size() && entries_[nextGuess_]->row.storage.get() == identity) {
        return &entries_[nextGuess_++];
    }
    if (slots_.empty()) {
        return nullptr;
    }
    for (std::size_t s = home(identity);; s = (s + 1) & (slots_.size() - 1)) {
        const std::uint32_t position = slots_[s];
        if (position == 0) {
            return nullptr;
        }
        if (entries_[position - 1]->row.storage.get() == identity) {
            // position is the index plus one, so it already names the next entry.
            nextGuess_ = position;
            return &entries_[position - 1];
        }
    }
}

std::pair<ImportedRowTemplate*, bool> ImportedRowTemplates::insert(Entry entry) {
    assert(entry);
    // Must run before home, whose result depends on the table's size. From 16 slots the ninth
    // entry grows the table: 18 is more than 16, so 36 slots are asked for and 64 given.
    if (2 * (entries_.size() + 1) > slots_.size()) {
        rehash(4 * (entries_.size() + 1));
    }
    const Identity identity = entry->row.storage.get();
    std::size_t s = home(identity);
    while (slots_[s] != 0) {
        ImportedRowTemplate& held = *entries_[slots_[s] - 1];
        if (held.row.storage.get() == identity) {
            // The template already held wins, and the new entry is dropped.
            return {&held, false};
        }
        s = (s + 1) & (slots_.size() - 1);
    }
    entries_.push_back(std::move(entry));
    slots_[s] = static_cast<std::uint32_t>(entries_.size());
    return {entries_.back().get(), true};
}

const ImportedRowTemplate& ImportedRowTemplates::at(Identity identity) const {
    if (const Entry* found = find(identity)) {
        return **found;
    }
    throw std::out_of_range("no imported row template for this storage object");
}

} // namespace brisel
