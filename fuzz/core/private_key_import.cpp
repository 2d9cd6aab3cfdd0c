// Private-key files come from the user's disk or a drag and drop: any bytes must either
// import or fail with an import error, and an imported key must survive the round trip
// through the OpenSSH form the key store keeps.
#include <cstdint>
#include <cstdlib>
#include <span>

#include <core/identity/nerim_identity.h>
#include <core/identity/nerim_identity_import_error.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nerim::NerimIdentity;
    try {
        const NerimIdentity identity = NerimIdentity::importPrivateKey({data, size});
        const nerim::SecretBytes stored = identity.openSSHPrivateKey();
        const NerimIdentity again = NerimIdentity::importPrivateKey({stored.data(), stored.size()});
        if (!(again == identity) || again.authorizedKey() != identity.authorizedKey()) {
            std::abort();
        }
    } catch (const nerim::NerimIdentityImportError&) {
        // Refused with one of the import errors: the expected outcome for most inputs.
    }
    return 0;
}
