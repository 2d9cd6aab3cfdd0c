#pragma once

#include <cstdint>
#include <map>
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
// Unlocks it again with its password, as logging back in would.
void unlockPrivateKeyring();

// The modification time (whole seconds, as the Secret Service keeps it) of every item of the
// session's Secret Service whose "service" attribute is `service`, by its "account" attribute.
std::map<std::string, std::uint64_t> keyringItemTimes(const std::string& service);

// Locking a keyring disturbs every other test of the process, so a test that locks one runs in
// a child process of its own. In the parent this runs the current test again in a child,
// expects it to pass and returns false; in the child it starts the private keyring and returns
// true. Call it first in the test body.
bool inPrivateKeyringProcess();

} // namespace nerim::test
