// The "openssh-key-v1" private-key container: magic, cipher, KDF, key count,
// public blobs, then a private section of two equal check words, the keys
// with their comments and the padding 1, 2, 3...
#include <algorithm>
#include <cstring>
#include <string_view>

#include <openssl/rand.h>

#include <core/identity/nerim_identity_import_error.h>
#include <core/identity/ssh_wire_reader.h>

#include "base64.h"
#include "openssl_support.h"
#include "private_key_formats.h"

namespace nerim::identity_detail {
namespace {

using Kind = NerimIdentityImportError::Kind;

constexpr std::string_view magic{"openssh-key-v1\0", 15};
constexpr std::size_t unencryptedBlockSize = 8;

[[noreturn]] void fail(Kind kind) {
    throw NerimIdentityImportError(kind);
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80         ? 1
                             : (c >> 5) == 6  ? 2
                             : (c >> 4) == 14 ? 3
                             : (c >> 3) == 30 ? 4
                                              : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

NerimKeyAlgorithm algorithmNamed(std::span<const std::uint8_t> name) {
    const auto algorithm = keyAlgorithmFromRawValue(asText(name));
    if (!algorithm) {
        fail(Kind::unsupportedAlgorithm);
    }
    return *algorithm;
}

SecretBytes toSecret(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

OwnedKey readEd25519(SSHWireReader& reader) {
    const auto publicKey = reader.readString();
    const auto secret = reader.readString();
    if (publicKey.size() != 32 || secret.size() != 64 ||
        !std::equal(publicKey.begin(), publicKey.end(), secret.begin() + 32)) {
        fail(Kind::invalidKey);
    }
    OwnedKey key = ed25519FromSeed(secret.first(32));
    const auto derived = ed25519PublicKey(key.get());
    if (!std::equal(derived.begin(), derived.end(), publicKey.begin())) {
        fail(Kind::invalidKey);
    }
    return key;
}

OwnedKey readRSA(SSHWireReader& reader) {
    RSAComponents c;
    c.n = reader.readMPInt();
    c.e = reader.readMPInt();
    c.d = toSecret(reader.readMPIntView());
    c.iqmp = toSecret(reader.readMPIntView());
    c.p = toSecret(reader.readMPIntView());
    c.q = toSecret(reader.readMPIntView());
    OwnedKey key = rsaFromComponents(c);
    checkImportedRSAKey(key.get());
    return key;
}

} // namespace

ImportedKey parseOpenSSHPrivateKey(std::span<const std::uint8_t> body) {
    if (body.size() < magic.size() || asText(body.first(magic.size())) != magic) {
        fail(Kind::invalidEncoding);
    }
    SSHWireReader reader(body.subspan(magic.size()));
    const auto cipher = asText(reader.readString());
    const auto kdf = asText(reader.readString());
    reader.readString(); // KDF options
    if (cipher != "none" || kdf != "none") {
        fail(Kind::encryptedKeyUnsupported);
    }
    const std::uint32_t count = reader.readUInt32();
    if (count > 1) {
        fail(Kind::multipleKeysUnsupported);
    }
    if (count == 0) {
        fail(Kind::invalidKey);
    }
    const auto publicBlob = reader.readString();
    {
        SSHWireReader blobReader(publicBlob);
        algorithmNamed(blobReader.readString());
    }
    const auto privateSection = reader.readString();
    if (!reader.atEnd() || privateSection.size() % unencryptedBlockSize != 0) {
        fail(Kind::invalidEncoding);
    }

    SSHWireReader section(privateSection);
    if (section.readUInt32() != section.readUInt32()) {
        fail(Kind::invalidCheckValue);
    }
    const NerimKeyAlgorithm algorithm = algorithmNamed(section.readString());
    OwnedKey key =
        algorithm == NerimKeyAlgorithm::ed25519 ? readEd25519(section) : readRSA(section);
    const auto commentBytes = section.readString();
    const std::string comment(asText(commentBytes));
    if (!isValidUTF8(comment)) {
        fail(Kind::invalidEncoding);
    }
    const auto padding = section.readBytes(section.remaining());
    if (padding.size() >= unencryptedBlockSize) {
        fail(Kind::invalidPadding);
    }
    for (std::size_t i = 0; i < padding.size(); ++i) {
        if (padding[i] != i + 1) {
            fail(Kind::invalidPadding);
        }
    }
    const auto derivedBlob = publicKeyBlobOf(algorithm, key.get());
    if (!std::equal(derivedBlob.begin(), derivedBlob.end(), publicBlob.begin(), publicBlob.end())) {
        fail(Kind::invalidKey);
    }
    return {algorithm, std::move(key), comment};
}

SecretBytes writeOpenSSHPrivateKey(NerimKeyAlgorithm algorithm, const evp_pkey_st* key,
                                   const std::string& comment) {
    const auto publicBlob = publicKeyBlobOf(algorithm, key);
    SecretBytes section;
    SSHWireWriter sectionWriter(section);
    std::uint32_t check = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) {
        throwCryptoError("no random bytes");
    }
    sectionWriter.writeUInt32(check);
    sectionWriter.writeUInt32(check);
    sectionWriter.writeString(rawValue(algorithm));
    if (algorithm == NerimKeyAlgorithm::ed25519) {
        const auto publicKey = ed25519PublicKey(key);
        SecretBytes secret = ed25519Seed(key);
        secret.insert(secret.end(), publicKey.begin(), publicKey.end());
        sectionWriter.writeString(publicKey);
        sectionWriter.writeString(secret);
    } else {
        const RSAComponents c = rsaComponents(key);
        sectionWriter.writeMPInt(c.n);
        sectionWriter.writeMPInt(c.e);
        sectionWriter.writeMPInt(c.d);
        sectionWriter.writeMPInt(c.iqmp);
        sectionWriter.writeMPInt(c.p);
        sectionWriter.writeMPInt(c.q);
    }
    sectionWriter.writeString(comment);
    for (std::uint8_t pad = 1; section.size() % unencryptedBlockSize != 0; ++pad) {
        section.push_back(pad);
    }

    SecretBytes body(magic.begin(), magic.end());
    SSHWireWriter writer(body);
    writer.writeString("none");
    writer.writeString("none");
    writer.writeString("");
    writer.writeUInt32(1);
    writer.writeString(publicBlob);
    writer.writeString(section);

    std::string encoded = base64Encode(body);
    constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----\n";
    SecretBytes file(begin.begin(), begin.end());
    for (std::size_t i = 0; i < encoded.size(); i += 70) {
        const auto line = std::string_view(encoded).substr(i, 70);
        file.insert(file.end(), line.begin(), line.end());
        file.push_back('\n');
    }
    file.insert(file.end(), end.begin(), end.end());
    cleanseMemory(encoded.data(), encoded.size());
    return file;
}

} // namespace nerim::identity_detail
