#pragma once

// The row cache of the state import: one template per imported row, found by the identity of
// the row's storage object. An import of an unchanged screen looks up every row, so lookups
// are a pointer comparison in row order, and carrying a template over to the next import
// copies one pointer.
//
// Thread: the terminal's (main) thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <terminal/emulator/terminal_state_import.h>
#include <terminal/model/buffer_line.h>

namespace brisel {

/// One imported row as last built: reused while its storage object, width, blank style, wrap
/// flag, bidi state and link atoms are unchanged.
struct ImportedRowTemplate {
    TerminalStateImport::Row row;
    std::int64_t columns = 0;
    TerminalStateImport::Style blank;
    /// A private copy of the built line, never put into a screen.
    std::shared_ptr<const BufferLine> line;
    /// The row's links; rows of one import with the same links share one map.
    std::shared_ptr<const std::map<std::string, std::uint16_t>> payloads;
    /// The wrap flag and bidi state of `line`, kept here so that the reuse test need not
    /// read the line.
    bool wrapped = false;
    BidiPresentationState bidiState;
    /// The line the screen received for the row, with its generation and recycle generation
    /// then. While that line is unchanged, a reuse hands the same object to the new screen
    /// instead of a copy of `line`: nothing is copied, and a renderer that caches rows by
    /// identity and generation keeps its work.
    std::weak_ptr<BufferLine> installed;
    std::uint64_t installedGeneration = 0;
    std::uint64_t installedRecycleGeneration = 0;

    /// Whether `candidate` (the locked `installed`) still shows exactly what `line` holds.
    bool installedIsUnchanged(const BufferLine& candidate) const {
        return candidate.generation() == installedGeneration &&
               candidate.recycleGeneration() == installedRecycleGeneration;
    }
    void recordInstalled(const std::shared_ptr<BufferLine>& shown) {
        installed = shown;
        installedGeneration = shown->generation();
        installedRecycleGeneration = shown->recycleGeneration();
    }
};

/// The templates of one import in the order their rows came, each identity once.
class ImportedRowTemplates {
public:
    using Identity = const TerminalStateImport::Row::Storage*;
    /// Shared by the caches of consecutive imports that both hold the row.
    using Entry = std::shared_ptr<ImportedRowTemplate>;

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    void reserve(std::size_t rows);

    /// The template of the identity, or null. The entry after the last one found is tried
    /// first, so that an unchanged or scrolled screen finds each row without hashing.
    const Entry* find(Identity identity) const;
    /// Adds the entry unless its identity is already there; the template held for the
    /// identity (valid until the next insert) and whether it is the one passed in.
    std::pair<ImportedRowTemplate*, bool> insert(Entry entry);
    /// The template of the identity; throws std::out_of_range without one.
    const ImportedRowTemplate& at(Identity identity) const;

private:
    std::size_t home(Identity identity) const;
    void rehash(std::size_t slots);

    std::vector<Entry> entries_;
    /// Open addressing over `entries_`: an entry's position plus one, 0 for an empty slot;
    /// the size is a power of two at least twice the entries.
    std::vector<std::uint32_t> slots_;
    mutable std::size_t nextGuess_ = 0;
};

} // namespace brisel
