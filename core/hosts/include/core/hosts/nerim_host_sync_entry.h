#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <core/hosts/nerim_host_profile.h>
#include <core/identity/uuid.h>

namespace nerim {

// A point in time as seconds (with fraction) since 2001-01-01 00:00:00 UTC.
using NerimReferenceDate = double;

// The system clock's now as a reference date.
NerimReferenceDate referenceDateNow();

// One version of one host for synchronization; a tombstone (`isDeleted`) keeps its last profile.
// Equal when every field is, the profile compared as Unicode text.
struct NerimHostSyncEntry {
    NerimHostProfile profile;
    NerimReferenceDate modifiedAt = 0;
    UUID mutationID;
    bool isDeleted = false;

    friend bool operator==(const NerimHostSyncEntry&, const NerimHostSyncEntry&) = default;
};

// `unreadable` keeps, as their compact JSON text and in stored order, the stored entries this
// version cannot decode (a later version's host): they are written back as they were.
struct NerimHostSyncSnapshot {
    std::vector<NerimHostSyncEntry> entries;
    std::vector<std::string> unreadable;

    friend bool operator==(const NerimHostSyncSnapshot&, const NerimHostSyncSnapshot&) = default;
};

// {"profile", "modifiedAt", "mutationID" (upper-case), "isDeleted"}; all four are required, other
// keys are ignored. Reading throws nlohmann::json::exception or NerimHostProfileDecodingError.
void to_json(nlohmann::json& json, const NerimHostSyncEntry& entry);
void from_json(const nlohmann::json& json, NerimHostSyncEntry& entry);
// {"entries": [...]}, decoded element by element: an element that does not decode goes to
// `unreadable`, and is written after the readable entries. A value without an "entries" array
// fails.
void to_json(nlohmann::json& json, const NerimHostSyncSnapshot& snapshot);
void from_json(const nlohmann::json& json, NerimHostSyncSnapshot& snapshot);

// The compact JSON text of an entry, "modifiedAt" in the shortest form that reads back as the
// identical double: a stored copy compares equal to the entry it was written from.
std::string encodeHostSyncEntry(const NerimHostSyncEntry& entry);

// The host id string of an entry: its profile's id, upper-case.
std::string hostSyncID(const NerimHostSyncEntry& entry);

// One entry per host id of either list, sorted by host id string. A later entry for a host
// replaces the one chosen so far when its `modifiedAt` is later, or equal with a greater
// `mutationID` string; on a complete tie the first one met (first list before second) stays.
// Tombstones compete like live versions.
std::vector<NerimHostSyncEntry> mergeHostSyncEntries(const std::vector<NerimHostSyncEntry>& first,
                                                     const std::vector<NerimHostSyncEntry>& second);

// The snapshot of a stored value, or nothing when it does not decode.
std::optional<NerimHostSyncSnapshot> decodeHostSyncSnapshot(const nlohmann::json& stored);

// The profiles of the live entries, in a stable order by name (localizedNameLess).
std::vector<NerimHostProfile> visibleHostProfiles(const std::vector<NerimHostSyncEntry>& entries);

// What the model starts with: the first of the current and the legacy stored snapshot that
// decodes, exactly as stored (its unreadable elements kept); else one fresh entry per host,
// stamped `now`.
NerimHostSyncSnapshot restoreHostSyncEntries(const std::optional<nlohmann::json>& current,
                                             const std::optional<nlohmann::json>& legacy,
                                             const std::vector<NerimHostProfile>& hosts,
                                             NerimReferenceDate now);

} // namespace nerim
