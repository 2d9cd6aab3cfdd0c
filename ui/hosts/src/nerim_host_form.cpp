/*
 * Fills the editor's form from a stored profile or from defaults, checks it, and turns it back
 * into a profile. The port stays text and is parsed on each check, so half-typed input can be
 * held; the key is held by id and looked up in `keys` when the protocol changes.
 */
#include <algorithm>

#include <pwd.h>
#include <unistd.h>

#include <ui/hosts/nerim_host_form.h>

namespace nerim {

std::string currentLoginName() {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() may return -1 when it has no size to suggest, hence the 16384 fallback.
    // found->pw_name points into this buffer, so the return has to copy it into the string before
    // the buffer goes.
    std::vector<char> buffer(suggested > 0 ? std::size_t(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name) {
        return {};
    }
    return found->pw_name;
}

NerimHostForm NerimHostForm::make(std::vector<NerimKeyRecord> keys,
                                  const std::optional<NerimHostProfile>& editing) {
    NerimHostForm form;
    form.keys = std::move(keys);
    if (editing) {
        form.existingID = editing->id;
        form.editing = true;
        form.name = editing->name;
        form.host = editing->host;
        form.port = std::to_string(editing->port);
        form.username = editing->username;
        form.keyID = editing->keyID;
        form.connectionProtocol = editing->connectionProtocol;
    } else {
        form.port = std::to_string(defaultPort(NerimHostProtocol::nerim));
        form.username = currentLoginName();
    }
    return form;
}

bool NerimHostForm::canSave() const {
    return !host.empty() && !username.empty() && keyID.has_value() && parsePortText(port);
}

std::optional<NerimHostProfile> NerimHostForm::profile() const {
    const auto parsed = parsePortText(port);
    if (!parsed || !keyID) {
        return std::nullopt;
    }
    NerimHostProfile profile;
    // UUID::random() is evaluated on each call, so for a new host two calls give two different
    // ids; take the profile once per save.
    profile.id = existingID.value_or(UUID::random());
    profile.name = name.empty() ? host : name;
    profile.host = host;
    profile.port = *parsed;
    profile.username = username;
    profile.keyID = *keyID;
    profile.connectionProtocol = connectionProtocol;
    return profile;
}

void NerimHostForm::chooseDefaultKey() {
    if (!keyID && !keys.empty()) {
        keyID = keys.front().id;
    }
}

void NerimHostForm::protocolChanged(NerimHostProtocol from, NerimHostProtocol to) {
    // The comparison is on text: with "4433" as the old default, "04433" counts as the user's own
    // port and stays.
    if (port == std::to_string(defaultPort(from))) {
        port = std::to_string(defaultPort(to));
    }
    const bool listed =
        keyID && std::any_of(keys.begin(), keys.end(),
                             [this](const NerimKeyRecord& key) { return key.id == *keyID; });
    if (!listed) {
        keyID = keys.empty() ? std::nullopt : std::optional<UUID>(keys.front().id);
    }
}

} // namespace nerim
