/*
 * Stores, merges and restores versioned host entries, deletions included. Snapshots are decoded so
 * that one unreadable host does not discard the rest, and merging picks one version per host by
 * time and then by mutation id. Restoring tries stored snapshots before it builds new entries, and
 * a separate step filters out tombstones and sorts what is left for display. The functions share
 * no state; callers pass the lists and the current time in.
 */
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_sync_entry.h>
#include <core/text/localized_name_order.h>

namespace nerim {
namespace {

// 2001-01-01 00:00:00 UTC in Unix time.
constexpr double referenceDateEpoch = 978307200.0;

const nlohmann::json& requiredMember(const nlohmann::json& json, const char* name) {
    // at() throws out_of_range for a missing key and type_error for a non-object.
    return json.at(name);
}

} // namespace

// The system clock counts from 1970, so the offset is taken off: Unix time 978307260 becomes 60.0.
NerimReferenceDate referenceDateNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count() - referenceDateEpoch;
}

void to_json(nlohmann::json& json, const NerimHostSyncEntry& entry) {
    json = nlohmann::json{{"profile", entry.profile},
                          {"modifiedAt", entry.modifiedAt},
                          {"mutationID", entry.mutationID.uppercaseString()},
                          {"isDeleted", entry.isDeleted}};
}

// Fills a local first, so `entry` is unchanged when anything throws. Errors in the profile leave
// as NerimHostProfileDecodingError and other bad members as JSON exceptions; the keychain store
// relies on that difference to skip an unreadable profile but fail on a malformed entry.
void from_json(const nlohmann::json& json, NerimHostSyncEntry& entry) {
    NerimHostSyncEntry decoded;
    decoded.profile = requiredMember(json, "profile").get<NerimHostProfile>();
    const auto& modifiedAt = requiredMember(json, "modifiedAt");
    if (!modifiedAt.is_number()) {
        throw nlohmann::json::type_error::create(302, "\"modifiedAt\" is not a number", &json);
    }
    decoded.modifiedAt = modifiedAt.get<double>();
    const auto mutationID = UUID::parse(requiredMember(json, "mutationID").get<std::string>());
    if (!mutationID) {
        throw nlohmann::json::other_error::create(501, "\"mutationID\" is not a UUID", &json);
    }
    decoded.mutationID = *mutationID;
    const auto& isDeleted = requiredMember(json, "isDeleted");
    if (!isDeleted.is_boolean()) {
        throw nlohmann::json::type_error::create(302, "\"isDeleted\" is not a Boolean", &json);
    }
    decoded.isDeleted = isDeleted.get<bool>();
    entry = std::move(decoded);
}

void to_json(nlohmann::json& json, const NerimHostSyncSnapshot& snapshot) {
    nlohmann::json entries = snapshot.entries;
    // The kept texts are parsed again so that they are stored as JSON objects, not as quoted
    // strings. Stored elements A, X, B with X unreadable are written back as A, B, X.
    for (const auto& text : snapshot.unreadable) {
        entries.push_back(nlohmann::json::parse(text));
    }
    json = nlohmann::json{{"entries", std::move(entries)}};
}

void from_json(const nlohmann::json& json, NerimHostSyncSnapshot& snapshot) {
    const auto& entries = requiredMember(json, "entries");
    if (!entries.is_array()) {
        throw nlohmann::json::type_error::create(302, "\"entries\" is not an array", &json);
    }
    // Element by element: one host a later version wrote must not cost the others.
    NerimHostSyncSnapshot decoded;
    for (const auto& element : entries) {
        // Both error types need a handler, because a profile failure is not a JSON exception.
        // Either way the whole element is kept as text, so the next write does not drop it.
        try {
            decoded.entries.push_back(element.get<NerimHostSyncEntry>());
        } catch (const nlohmann::json::exception&) {
            decoded.unreadable.push_back(element.dump());
        } catch (const NerimHostProfileDecodingError&) {
            decoded.unreadable.push_back(element.dump());
        }
    }
    snapshot = std::move(decoded);
}

std::string encodeHostSyncEntry(const NerimHostSyncEntry& entry) {
    // The JSON writer's own number form reads back identically but is not always the shortest,
    // so the object is written here with the time from to_chars. A profile text that is not
    // UTF-8 throws the writer's error.
    std::array<char, 64> digits{};
    // to_chars without a precision gives the shortest exact form and adds no terminator, hence the
    // string is built up to written.ptr. 5.0 becomes "5", which parses as an integer but still
    // passes the is_number() check on reading.
    const auto written =
        std::to_chars(digits.data(), digits.data() + digits.size(), entry.modifiedAt);
    // An infinity or NaN has no JSON form: it is written as null, which does not read back.
    const std::string number = written.ec == std::errc() && std::isfinite(entry.modifiedAt)
                                   ? std::string(digits.data(), written.ptr)
                                   : std::string("null");
    // Only the profile holds free text, so it alone goes through dump() for escaping; the other
    // members can be placed between quotes or written bare as they are.
    return R"({"profile":)" + nlohmann::json(entry.profile).dump() + R"(,"modifiedAt":)" + number +
           R"(,"mutationID":")" + entry.mutationID.uppercaseString() + R"(","isDeleted":)" +
           (entry.isDeleted ? "true" : "false") + "}";
}

std::string hostSyncID(const NerimHostSyncEntry& entry) {
    return entry.profile.id.uppercaseString();
}

std::vector<NerimHostSyncEntry>
mergeHostSyncEntries(const std::vector<NerimHostSyncEntry>& first,
                     const std::vector<NerimHostSyncEntry>& second) {
    // Keyed by the host id string, so that the map's order is the result's order.
    std::map<std::string, NerimHostSyncEntry> chosen;
    for (const auto* list : {&first, &second}) {
        for (const auto& entry : *list) {
            // try_emplace leaves an existing entry alone and returns its position, so the first
            // version met is the one later ones must beat.
            auto [at, inserted] = chosen.try_emplace(hostSyncID(entry), entry);
            if (inserted) {
                continue;
            }
            const auto& kept = at->second;
            const bool later = entry.modifiedAt > kept.modifiedAt;
            // With equal times, a mutation id starting with "A" beats one starting with "3", as
            // strings compare by character. Both tests are strict, so the outcome depends on list
            // order only when time and id both match.
            const bool tieWins =
                entry.modifiedAt == kept.modifiedAt &&
                entry.mutationID.uppercaseString() > kept.mutationID.uppercaseString();
            if (later || tieWins) {
                at->second = entry;
            }
        }
    }
    std::vector<NerimHostSyncEntry> merged;
    merged.reserve(chosen.size());
    for (auto& [id, entry] : chosen) {
        merged.push_back(std::move(entry));
    }
    return merged;
}

// Bad elements are already absorbed by the snapshot's from_json, so an empty result means the
// outer shape is wrong: no object, no "entries" or not an array.
std::optional<NerimHostSyncSnapshot> decodeHostSyncSnapshot(const nlohmann::json& stored) {
    try {
        return stored.get<NerimHostSyncSnapshot>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const NerimHostProfileDecodingError&) {
        return std::nullopt;
    }
}

std::vector<NerimHostProfile> visibleHostProfiles(const std::vector<NerimHostSyncEntry>& entries) {
    std::vector<NerimHostProfile> profiles;
    for (const auto& entry : entries) {
        if (!entry.isDeleted) {
            profiles.push_back(entry.profile);
        }
    }
    // The lambda's return type is spelled out because a deduced one would be a std::string copy
    // rather than a view of the name.
    sortByLocalizedName(
        profiles, [](const NerimHostProfile& profile) -> std::string_view { return profile.name; });
    return profiles;
}

NerimHostSyncSnapshot restoreHostSyncEntries(const std::optional<nlohmann::json>& current,
                                             const std::optional<nlohmann::json>& legacy,
                                             const std::vector<NerimHostProfile>& hosts,
                                             NerimReferenceDate now) {
    for (const auto* stored : {&current, &legacy}) {
        if (*stored) {
            // A snapshot that decodes ends the search even if it is empty or holds only unreadable
            // elements; `hosts` is used only when neither stored value decodes.
            if (auto snapshot = decodeHostSyncSnapshot(**stored)) {
                return std::move(*snapshot);
            }
        }
    }
    NerimHostSyncSnapshot fresh;
    fresh.entries.reserve(hosts.size());
    for (const auto& host : hosts) {
        // The entries share one time but each gets its own random mutation id, which settles a
        // later merge against another version with the same time.
        fresh.entries.push_back({host, now, UUID::random(), false});
    }
    return fresh;
}

} // namespace nerim
