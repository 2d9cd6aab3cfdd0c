#pragma once

#include <string>

#include <core/hosts/nerim_host_profile.h>
#include <core/identity/uuid.h>

namespace nerim::testing {

// A host profile of a fresh id (or the given one) under the name.
inline NerimHostProfile syncTestProfile(const std::string& name, UUID id = UUID::random()) {
    NerimHostProfile host;
    host.id = id;
    host.name = name;
    host.host = "example.net";
    host.port = 4433;
    host.username = "ada";
    host.keyID = UUID::random();
    return host;
}

// A random UUID whose upper-case string begins with `first` (a hexadecimal digit).
inline UUID uuidStartingWith(char first) {
    auto text = UUID::random().uppercaseString();
    text[0] = first;
    return *UUID::parse(text);
}

} // namespace nerim::testing
