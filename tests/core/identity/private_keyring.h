#pragma once

#include <string>

namespace nerim::test {

// A D-Bus session bus of this test process with a real gnome-keyring Secret
// Service on it, its login collection unlocked with a throwaway password, in a
// scratch folder. Started on first use; the bus and the daemon end when the
// process does. Sets DBUS_SESSION_BUS_ADDRESS of the process, so call it
// before anything talks to D-Bus.
void usePrivateKeyring();

// Locks the default collection, as a screen lock would.
void lockPrivateKeyring();

// `secret-tool store` of an item under our schema, with the given secret.
void seedItem(const std::string& accessGroup, const std::string& service,
              const std::string& account, const std::string& secret);

} // namespace nerim::test
