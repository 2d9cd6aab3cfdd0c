/*
 * Converts workspace snapshots to and from their stored JSON. Small checked readers throw
 * DecodeFailure with the member's name, and decodeRemoteSnapshot decides how far that failure
 * reaches: one project or the whole snapshot. Encoding and decoding share their member names as
 * plain literals, so a rename must be made on both sides. Paths travel as Base64 because their
 * bytes need not be valid UTF-8, which JSON text requires.
 */
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <ui/files/model/remote_project_json.h>
#include <ui/files/model/strict_base64.h>

namespace nerim {
namespace {

using files_detail::base64DecodeStrict;
using files_detail::base64Encode;
using nlohmann::json;

// A member that does not decode; the text names it.
struct DecodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A null member counts as missing. The reference points into the given object, which must outlive
// it.
const json& required(const json& object, const char* name) {
    auto member = object.find(name);
    if (member == object.end() || member->is_null()) {
        throw DecodeFailure(std::string("missing ") + name);
    }
    return *member;
}

// Gives a null pointer for an absent or null member, so the caller can tell "not set" from a value
// of the wrong type, which still throws when read.
const json* optional(const json& object, const char* name) {
    auto member = object.find(name);
    return member == object.end() || member->is_null() ? nullptr : &*member;
}

std::int64_t integer(const json& value, const char* name) {
    // Unsigned values are tested first because is_number_integer() is true for them too, and
    // reading a large one as signed would wrap. 9223372036854775807 passes and 9223372036854775808
    // is refused.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw DecodeFailure(std::string(name) + " does not fit 64 bits");
        }
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    // Floating-point values are refused even when whole, so 1.0 is not accepted as 1.
    if (!value.is_number_integer()) {
        throw DecodeFailure(std::string(name) + " is not an integer");
    }
    return value.get<std::int64_t>();
}

// Returns a reference into the JSON value to avoid a copy; it is valid as long as that value is.
const std::string& string(const json& value, const char* name) {
    if (!value.is_string()) {
        throw DecodeFailure(std::string(name) + " is not a string");
    }
    return value.get_ref<const std::string&>();
}

// Fails in two ways, each with its own message: the value is not a string, or its text is not
// strict Base64. The result is raw path bytes.
std::string path(const json& value, const char* name) {
    auto bytes = base64DecodeStrict(string(value, name));
    if (!bytes) {
        throw DecodeFailure(std::string(name) + " is not padded Base64");
    }
    return std::move(*bytes);
}

UUID uuid(const json& value, const char* name) {
    auto parsed = UUID::parse(string(value, name));
    if (!parsed) {
        throw DecodeFailure(std::string(name) + " is not a UUID");
    }
    return *parsed;
}

// Hands back its argument once checked, so the call can sit directly in a range-for over the
// stored value.
const json& array(const json& value, const char* name) {
    if (!value.is_array()) {
        throw DecodeFailure(std::string(name) + " is not an array");
    }
    return value;
}

const json& object(const json& value, const char* name) {
    if (!value.is_object()) {
        throw DecodeFailure(std::string(name) + " is not an object");
    }
    return value;
}

// A bad member here throws through decodeProject, so one unreadable open file drops its whole
// project, not just itself.
NerimRemoteOpenFileState decodeOpenFile(const json& value) {
    const json& file = object(value, "openFiles entry");
    // Numbers as stored, negative ones included: no clamping here.
    return {path(required(file, "path"), "path"),
            integer(required(file, "cursorLine"), "cursorLine"),
            integer(required(file, "cursorColumn"), "cursorColumn"),
            integer(required(file, "topVisibleLine"), "topVisibleLine")};
}

// Fills a local record, so a failure part way leaves no half-read project behind. Members other
// than selectedFilePath must be present, though the arrays may be empty.
NerimRemoteProjectState decodeProject(const json& value) {
    const json& project = object(value, "project");
    NerimRemoteProjectState state;
    state.id = uuid(required(project, "id"), "id");
    state.rootPath = path(required(project, "rootPath"), "rootPath");
    state.displayName = string(required(project, "displayName"), "displayName");
    state.currentDirectory = path(required(project, "currentDirectory"), "currentDirectory");
    for (const auto& directory :
         array(required(project, "expandedDirectories"), "expandedDirectories")) {
        // Going into a set, repeated directories collapse into one.
        state.expandedDirectories.insert(path(directory, "expandedDirectories entry"));
    }
    for (const auto& file : array(required(project, "openFiles"), "openFiles")) {
        state.openFiles.push_back(decodeOpenFile(file));
    }
    if (const json* selected = optional(project, "selectedFilePath")) {
        state.selectedFilePath = path(*selected, "selectedFilePath");
    }
    return state;
}

json encodeProject(const NerimRemoteProjectState& project) {
    // The set iterates in sorted order, so equal projects encode to the same array.
    json expanded = json::array();
    for (const auto& directory : project.expandedDirectories) {
        expanded.push_back(base64Encode(directory));
    }
    json openFiles = json::array();
    for (const auto& file : project.openFiles) {
        openFiles.push_back({{"path", base64Encode(file.path)},
                             {"cursorLine", file.cursorLine},
                             {"cursorColumn", file.cursorColumn},
                             {"topVisibleLine", file.topVisibleLine}});
    }
    // The display name is the one text written as it is, without Base64, so it has to be valid
    // UTF-8.
    json encoded = {{"id", project.id.uppercaseString()},
                    {"rootPath", base64Encode(project.rootPath)},
                    {"displayName", project.displayName},
                    {"currentDirectory", base64Encode(project.currentDirectory)},
                    {"expandedDirectories", std::move(expanded)},
                    {"openFiles", std::move(openFiles)}};
    // Left out when unset, which optional() reads back as no selection.
    if (project.selectedFilePath) {
        encoded["selectedFilePath"] = base64Encode(*project.selectedFilePath);
    }
    return encoded;
}

} // namespace

// Writes the snapshot as given, including its version and any duplicate projects; the store
// normalises it beforehand.
json encodeRemoteSnapshot(const NerimRemoteWorkspaceSnapshot& snapshot) {
    json projects = json::array();
    for (const auto& project : snapshot.projects) {
        projects.push_back(encodeProject(project));
    }
    json encoded = {{"version", snapshot.version}, {"projects", std::move(projects)}};
    if (snapshot.selectedProjectID) {
        encoded["selectedProjectID"] = snapshot.selectedProjectID->uppercaseString();
    }
    // A display name that is not UTF-8 cannot be written: fail here, not in the defaults file.
    (void)encoded.dump();
    return encoded;
}

// Uses two levels of handling: the inner try confines a failure to one project, and the outer one
// gives up the snapshot when its own members are bad.
RemoteSnapshotDecoding decodeRemoteSnapshot(const json& value) {
    RemoteSnapshotDecoding result;
    NerimRemoteWorkspaceSnapshot snapshot;
    try {
        const json& root = object(value, "snapshot");
        snapshot.version = integer(required(root, "version"), "version");
        const json& projects = array(required(root, "projects"), "projects");
        // An unreadable selected id fails the whole snapshot. One that names a dropped project is
        // kept here and replaced later by normalized().
        if (const json* selected = optional(root, "selectedProjectID")) {
            snapshot.selectedProjectID = uuid(*selected, "selectedProjectID");
        }
        for (std::size_t i = 0; i < projects.size(); ++i) {
            try {
                snapshot.projects.push_back(decodeProject(projects[i]));
            } catch (const DecodeFailure& failure) {
                // The number is the position in the stored array, counted from 0: a third entry
                // without an id gives "project 2: missing id".
                result.droppedProjects.push_back("project " + std::to_string(i) + ": " +
                                                 failure.what());
            }
        }
    } catch (const DecodeFailure&) {
        result.droppedProjects.clear();
        // The snapshot member is still unset here, which tells the caller that nothing could be
        // used.
        return result;
    }
    // Set last, so a result holds a snapshot only after the whole array has been read. It may have
    // no projects if each one was dropped.
    result.snapshot = std::move(snapshot);
    return result;
}

} // namespace nerim
