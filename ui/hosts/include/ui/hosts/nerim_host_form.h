#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <core/hosts/nerim_host_profile.h>
#include <core/hosts/nerim_host_protocol.h>
#include <core/identity/nerim_key_record.h>
#include <core/identity/uuid.h>
#include <core/text/port_text.h>

namespace nerim {

// The login name of the user running the program; empty when the system has none.
std::string currentLoginName();

// What the host editor holds while the user types, and the rules its buttons follow. A value:
// the editor keeps one and shows it.
struct NerimHostForm {
    std::vector<NerimKeyRecord> keys;
    std::optional<UUID> existingID;
    bool editing = false;
    std::string name;
    std::string host;
    std::string port;
    std::string username;
    std::optional<UUID> keyID;
    NerimHostProtocol connectionProtocol = NerimHostProtocol::nerim;

    // From the profile being edited, or a new host: empty name and host, "4433", the login
    // name, no key, Nerim.
    static NerimHostForm make(std::vector<NerimKeyRecord> keys,
                              const std::optional<NerimHostProfile>& editing);

    // Host, user and key given and the port valid. Nothing is trimmed.
    bool canSave() const;
    // The profile to hand over, or none when the port or the key is missing. A new host gets a
    // new random id; an empty name becomes the host.
    std::optional<NerimHostProfile> profile() const;
    // When the sheet shows: no key yet takes the first one; a key already set stays, even one
    // that is not in the list.
    void chooseDefaultKey();
    // The port follows the protocol while it is the old default; a key that is missing or not
    // in the list becomes the first one.
    void protocolChanged(NerimHostProtocol from, NerimHostProtocol to);
};

} // namespace nerim
