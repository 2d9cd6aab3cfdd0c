// The signature format of `ssh-keygen -Y sign` (OpenSSH PROTOCOL.sshsig, version 1).
#include <core/identity/nerim_authentication.h>
#include <core/identity/ssh_wire_reader.h>
#include <protocol/protocol_version.h>

#include "base64.h"
#include "openssl_support.h"

namespace nerim {
namespace {

// Written raw, without a length in front, in both the signed data and the signature blob.
constexpr std::string_view sshsigMagic = "SSHSIG";
constexpr std::uint32_t sshsigVersion = 1;
constexpr std::string_view sshsigHash = "sha512";
constexpr std::size_t armourLineLength = 70;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// The label goes in front without a length, while the three fields carry one each. Moving a
// character from the user name to the server instance therefore changes the message: "ab", "c" and
// "a", "bc" encode differently.
std::vector<std::uint8_t> NerimAuthentication::proofMessage(std::span<const std::uint8_t> challenge,
                                                            std::string_view userName,
                                                            std::string_view serverInstance) {
    std::vector<std::uint8_t> message(NerimProtocolVersion::authenticationProofLabel.begin(),
                                      NerimProtocolVersion::authenticationProofLabel.end());
    SSHWireWriter writer(message);
    writer.writeString(challenge);
    writer.writeString(userName);
    writer.writeString(serverInstance);
    return message;
}

// Builds two structures. The key signs signedData, which holds only the SHA-512 hash of the
// message and is not part of the output; the blob carries the public key and the signature. A
// verifier has to rebuild signedData from the message, so context, reserved field and hash name
// must be the same in both.
std::string NerimAuthentication::sign(std::span<const std::uint8_t> message,
                                      const NerimIdentity& identity) {
    std::vector<std::uint8_t> signedData;
    SSHWireWriter signedWriter(signedData);
    signedWriter.writeRaw(bytesOf(sshsigMagic));
    signedWriter.writeString(NerimProtocolVersion::authenticationContext);
    // An empty string still writes four zero length bytes; leaving it out would shift the fields
    // behind it.
    signedWriter.writeString(std::string_view{}); // reserved
    signedWriter.writeString(sshsigHash);
    signedWriter.writeString(identity_detail::sha512(message));

    std::vector<std::uint8_t> blob;
    SSHWireWriter writer(blob);
    writer.writeRaw(bytesOf(sshsigMagic));
    writer.writeUInt32(sshsigVersion);
    writer.writeString(identity.publicKeyBlob());
    writer.writeString(NerimProtocolVersion::authenticationContext);
    writer.writeString(std::string_view{});
    writer.writeString(sshsigHash);
    writer.writeString(identity.signatureBlob(signedData));

    const std::string encoded = identity_detail::base64Encode(blob);
    std::string armoured = "-----BEGIN SSH SIGNATURE-----\n";
    for (std::size_t i = 0; i < encoded.size(); i += armourLineLength) {
        // Append stops at the end of the text, so 150 characters become lines of 70, 70 and 10.
        armoured.append(encoded, i, armourLineLength);
        armoured += '\n';
    }
    armoured += "-----END SSH SIGNATURE-----\n";
    return armoured;
}

} // namespace nerim
