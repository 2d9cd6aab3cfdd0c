#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <core/identity/nerim_authentication.h>
#include <core/identity/nerim_identity.h>
#include <core/identity/nerim_identity_import_error.h>
#include <core/identity/ssh_wire_reader.h>
#include <protocol/protocol_version.h>

#include "identity_test_support.h"

namespace nerim {
namespace {

using Kind = NerimIdentityImportError::Kind;
using test::readFileBytes;
using test::readFileText;
using test::runCommand;
using test::ScratchFolder;
using test::sshKeygen;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string publicLineOf(const std::filesystem::path& privateKey) {
    const auto result = runCommand({"ssh-keygen", "-y", "-f", privateKey.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return trimmed(result.output);
}

std::string firstTwoFields(const std::string& line) {
    const auto space = line.find(' ', line.find(' ') + 1);
    return line.substr(0, space);
}

std::optional<Kind> importErrorOf(const std::vector<std::uint8_t>& file) {
    try {
        NerimIdentity::importPrivateKey(file);
        return std::nullopt;
    } catch (const NerimIdentityImportError& error) {
        return error.kind();
    }
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// The binary body of an OpenSSH private-key file, decoded with base64(1).
std::vector<std::uint8_t> openSSHBody(const std::filesystem::path& key) {
    std::string text = readFileText(key);
    const auto begin = text.find('\n') + 1;
    const auto end = text.find("-----END");
    const auto decoded = runCommand({"base64", "-d"}, text.substr(begin, end - begin));
    return bytesOf(decoded.output);
}

std::vector<std::uint8_t> armouredOpenSSH(const std::vector<std::uint8_t>& body) {
    const auto encoded = runCommand({"base64", "-w", "70"}, std::string(body.begin(), body.end()));
    return bytesOf("-----BEGIN OPENSSH PRIVATE KEY-----\n" + encoded.output +
                   "-----END OPENSSH PRIVATE KEY-----\n");
}

void putUInt32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

std::uint32_t uint32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    SSHWireReader reader(std::span<const std::uint8_t>(bytes).subspan(at, 4));
    return reader.readUInt32();
}

// Offsets inside an unencrypted OpenSSH body: magic (15), "none", "none", "", key count.
constexpr std::size_t keyCountOffset = 15 + 8 + 8 + 4;
constexpr std::size_t firstPublicBlobOffset = keyCountOffset + 4;

std::size_t privateSectionLengthOffset(const std::vector<std::uint8_t>& body) {
    return firstPublicBlobOffset + 4 + uint32At(body, firstPublicBlobOffset);
}

class IdentityFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<ScratchFolder>();
        ed25519 = sshKeygen(*folder, "ed25519", {"-t", "ed25519"}, "ab");
        rsa = sshKeygen(*folder, "rsa", {"-t", "rsa", "-b", "3072"});
        rsaPKCS1 = sshKeygen(*folder, "rsa-pkcs1", {"-t", "rsa", "-b", "2048", "-m", "PEM"});
        rsaPKCS8 = sshKeygen(*folder, "rsa-pkcs8", {"-t", "rsa", "-b", "2048", "-m", "PKCS8"});
    }
    static void TearDownTestSuite() { folder.reset(); }
    static inline std::unique_ptr<ScratchFolder> folder;
    static inline std::filesystem::path ed25519, rsa, rsaPKCS1, rsaPKCS8;
};

TEST_F(IdentityFixtures, AuthorizedKeyLinesAgreeWithSshKeygen) {
    for (const auto& key : {ed25519, rsa}) {
        const auto identity = NerimIdentity::importPrivateKey(readFileBytes(key));
        EXPECT_EQ(identity.authorizedKey(), publicLineOf(key)) << key;
        EXPECT_EQ(identity.authorizedKey(), trimmed(readFileText(key.string() + ".pub")));
    }
    // PKCS files carry no comment; the line gets the default one.
    for (const auto& key : {rsaPKCS1, rsaPKCS8}) {
        const auto identity = NerimIdentity::importPrivateKey(readFileBytes(key));
        EXPECT_EQ(identity.algorithm(), NerimKeyAlgorithm::rsa);
        EXPECT_EQ(firstTwoFields(identity.authorizedKey()), firstTwoFields(publicLineOf(key)));
        EXPECT_EQ(identity.authorizedKey(), firstTwoFields(publicLineOf(key)) + " " +
                                                std::string(NerimIdentity::defaultComment));
    }
}

TEST_F(IdentityFixtures, PublicKeyBlobAndRawRepresentation) {
    const auto identity = NerimIdentity::importPrivateKey(readFileBytes(ed25519));
    EXPECT_EQ(identity.algorithm(), NerimKeyAlgorithm::ed25519);
    EXPECT_EQ(identity.rawRepresentation().size(), 32u);
    SSHWireReader reader(identity.publicKeyBlob());
    const auto kind = reader.readString();
    EXPECT_EQ(std::string(kind.begin(), kind.end()), "ssh-ed25519");
    EXPECT_EQ(reader.readString().size(), 32u);
    EXPECT_TRUE(reader.atEnd());

    const auto rsaIdentity = NerimIdentity::importPrivateKey(readFileBytes(rsa));
    SSHWireReader rsaReader(rsaIdentity.publicKeyBlob());
    const auto rsaKind = rsaReader.readString();
    EXPECT_EQ(std::string(rsaKind.begin(), rsaKind.end()), "ssh-rsa");
    EXPECT_EQ(rsaReader.readMPInt(), (std::vector<std::uint8_t>{0x01, 0x00, 0x01}));
    EXPECT_EQ(rsaReader.readMPInt().size(), 384u);
    EXPECT_TRUE(rsaReader.atEnd());
    EXPECT_EQ(rsaIdentity.sign(bytesOf("data")).size(), 384u);
}

TEST_F(IdentityFixtures, EveryImportErrorOnSshKeygenFixtures) {
    ScratchFolder scratch;
    const auto fixture = [&](const std::string& name, const std::vector<std::string>& args) {
        return readFileBytes(sshKeygen(scratch, name, args));
    };
    const auto body = openSSHBody(ed25519);
    const auto patched = [&](const std::function<void(std::vector<std::uint8_t>&)>& change) {
        auto copy = body;
        change(copy);
        return armouredOpenSSH(copy);
    };
    const auto otherPublicBlob = [&] {
        const auto line = readFileText(rsa.string() + ".pub");
        const auto start = line.find(' ') + 1;
        return bytesOf(
            runCommand({"base64", "-d"}, line.substr(start, line.find(' ', start) - start)).output);
    }();
    const auto pkcs1Text = readFileText(rsaPKCS1);

    struct Case {
        std::string name;
        std::vector<std::uint8_t> file;
        Kind expected;
    };
    const std::vector<Case> cases = {
        {"encrypted OpenSSH", fixture("enc", {"-t", "ed25519", "-N", "secret"}),
         Kind::encryptedKeyUnsupported},
        {"encrypted PKCS#1",
         fixture("enc1", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "secret"}),
         Kind::encryptedKeyUnsupported},
        {"encrypted PKCS#8",
         fixture("enc8", {"-t", "rsa", "-b", "2048", "-m", "PKCS8", "-N", "secret"}),
         Kind::encryptedKeyUnsupported},
        {"ECDSA OpenSSH", fixture("ec", {"-t", "ecdsa"}), Kind::unsupportedAlgorithm},
        {"ECDSA PEM", fixture("ec1", {"-t", "ecdsa", "-m", "PEM"}), Kind::unsupportedAlgorithm},
        {"ECDSA PKCS#8", fixture("ec8", {"-t", "ecdsa", "-m", "PKCS8"}),
         Kind::unsupportedAlgorithm},
        {"RSA-1024 OpenSSH", fixture("small", {"-t", "rsa", "-b", "1024"}),
         Kind::insecureRSAKeySize},
        {"RSA-1024 PKCS#1", fixture("small1", {"-t", "rsa", "-b", "1024", "-m", "PEM"}),
         Kind::insecureRSAKeySize},
        {"two keys in one OpenSSH file", patched([&](auto& b) {
             putUInt32(b, keyCountOffset, 2);
             std::vector<std::uint8_t> second(4);
             putUInt32(second, 0, static_cast<std::uint32_t>(otherPublicBlob.size()));
             second.insert(second.end(), otherPublicBlob.begin(), otherPublicBlob.end());
             b.insert(b.begin() + static_cast<long>(privateSectionLengthOffset(b)), second.begin(),
                      second.end());
         }),
         Kind::multipleKeysUnsupported},
        {"two PEM keys in one file", bytesOf(pkcs1Text + readFileText(rsaPKCS8)),
         Kind::multipleKeysUnsupported},
        {"public key file", readFileBytes(ed25519.string() + ".pub"), Kind::unsupportedFormat},
        {"certificate armour",
         bytesOf("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
         Kind::unsupportedFormat},
        {"arbitrary bytes", bytesOf("hello, world"), Kind::unsupportedFormat},
        {"empty file", {}, Kind::unsupportedFormat},
        {"no end marker", bytesOf(pkcs1Text.substr(0, pkcs1Text.find("-----END"))),
         Kind::invalidEncoding},
        {"bad base64",
         bytesOf(
             "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blb!!!\n-----END OPENSSH PRIVATE KEY-----\n"),
         Kind::invalidEncoding},
        {"wrong magic", patched([](auto& b) { b[0] = 'x'; }), Kind::invalidEncoding},
        {"truncated", patched([](auto& b) { b.resize(b.size() / 2); }), Kind::truncated},
        {"private section longer than the file", patched([](auto& b) {
             const auto at = privateSectionLengthOffset(b);
             putUInt32(b, at, uint32At(b, at) + 8);
         }),
         Kind::truncated},
        {"check words differ",
         patched([](auto& b) { b[privateSectionLengthOffset(b) + 4 + 4] ^= 1; }),
         Kind::invalidCheckValue},
        {"public key does not match",
         patched([](auto& b) { b[firstPublicBlobOffset + 4 + 4 + 11 + 4] ^= 1; }),
         Kind::invalidKey},
        {"no keys", patched([](auto& b) { putUInt32(b, keyCountOffset, 0); }), Kind::invalidKey},
        {"bad padding", patched([](auto& b) { b.back() = 9; }), Kind::invalidPadding},
        {"damaged PKCS#1 body",
         bytesOf("-----BEGIN RSA PRIVATE "
                 "KEY-----\nMIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu\n"
                 "-----END RSA PRIVATE KEY-----\n"),
         Kind::invalidKey},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(importErrorOf(c.file), std::optional(c.expected)) << c.name;
    }
    // The comment "ab" leaves three padding bytes, so the padding case above really hits padding.
    EXPECT_EQ(body.back(), 3);
}

TEST_F(IdentityFixtures, ErrorTextsAreTheUserFacingOnes) {
    EXPECT_STREQ(NerimIdentityImportError(Kind::encryptedKeyUnsupported).what(),
                 "当前版本暂不支持加密的 OpenSSH 私钥");
    EXPECT_STREQ(NerimIdentityImportError(Kind::insecureRSAKeySize).what(),
                 "RSA 密钥至少需要 2048 位");
    for (const auto kind : {Kind::invalidEncoding, Kind::truncated, Kind::invalidCheckValue,
                            Kind::invalidKey, Kind::invalidPadding}) {
        EXPECT_STREQ(NerimIdentityImportError(kind).what(), "OpenSSH 私钥格式无效或文件已损坏");
    }
}

TEST(NerimIdentityGeneration, GeneratedKeysRoundTripThroughSshKeygen) {
    ScratchFolder scratch;
    for (const auto algorithm : {NerimKeyAlgorithm::ed25519, NerimKeyAlgorithm::rsa}) {
        const auto identity = NerimIdentity::generate(algorithm);
        const auto file = identity.openSSHPrivateKey();
        const auto path = scratch / "generated";
        test::writeFileBytes(path, {file.begin(), file.end()});
        std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        EXPECT_EQ(publicLineOf(path), identity.authorizedKey());
        EXPECT_EQ(
            NerimIdentity::importPrivateKey(std::vector<std::uint8_t>(file.begin(), file.end())),
            identity);
        std::filesystem::remove(path);
    }
}

TEST_F(IdentityFixtures, ProofSignaturesVerifyWithSshKeygen) {
    const std::vector<std::uint8_t> challenge{0, 1, 2, 0xff, 0x80};
    const auto message = NerimAuthentication::proofMessage(challenge, "alice", "server-7");
    ScratchFolder scratch;
    test::writeFileBytes(scratch / "message", message);
    const std::string messageText(message.begin(), message.end());
    for (const auto& key : {ed25519, rsa, rsaPKCS8}) {
        const auto identity = NerimIdentity::importPrivateKey(readFileBytes(key));
        const auto signature = NerimAuthentication::sign(message, identity);
        EXPECT_TRUE(signature.starts_with("-----BEGIN SSH SIGNATURE-----\n"));
        EXPECT_TRUE(signature.ends_with("-----END SSH SIGNATURE-----\n"));
        test::writeFileBytes(scratch / "message.sig", bytesOf(signature));
        test::writeFileBytes(scratch / "allowed",
                             bytesOf("nerim " + identity.authorizedKey() + "\n"));
        const auto verify = [&](std::string_view space) {
            return runCommand({"ssh-keygen", "-Y", "verify", "-f", (scratch / "allowed").string(),
                               "-I", "nerim", "-n", std::string(space), "-s",
                               (scratch / "message.sig").string()},
                              messageText);
        };
        const auto good = verify(NerimProtocolVersion::authenticationContext);
        EXPECT_EQ(good.exitCode, 0) << key << ": " << good.output;
        EXPECT_NE(verify("file").exitCode, 0);
    }
}

TEST(NerimAuthentication, ProofMessageLayout) {
    const std::vector<std::uint8_t> challenge{9, 8};
    const auto message = NerimAuthentication::proofMessage(challenge, "u", "");
    std::vector<std::uint8_t> expected(NerimProtocolVersion::authenticationProofLabel.begin(),
                                       NerimProtocolVersion::authenticationProofLabel.end());
    const std::vector<std::uint8_t> rest{0, 0, 0, 2, 9, 8, 0, 0, 0, 1, 'u', 0, 0, 0, 0};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(message, expected);
}

TEST(SSHWireReader, ReadsAndRefusesAsTheWireFormatSays) {
    const std::vector<std::uint8_t> bytes{0, 0, 1, 2, 0xAA};
    SSHWireReader reader(bytes);
    EXPECT_EQ(reader.readUInt32(), 258u);
    EXPECT_EQ(reader.offset(), 4u);
    EXPECT_THROW(reader.readBytes(2), NerimIdentityImportError);
    EXPECT_EQ(reader.readBytes(1).front(), 0xAA);

    struct MPIntCase {
        std::vector<std::uint8_t> wire;
        std::optional<std::vector<std::uint8_t>> value;
        Kind error = Kind::invalidKey;
    };
    const std::vector<MPIntCase> cases = {
        {{0, 0, 0, 2, 0x00, 0x80}, std::vector<std::uint8_t>{0x80}},
        {{0, 0, 0, 1, 0x7f}, std::vector<std::uint8_t>{0x7f}},
        {{0, 0, 0, 0}, std::nullopt},             // empty
        {{0, 0, 0, 1, 0x80}, std::nullopt},       // negative
        {{0, 0, 0, 2, 0x00, 0x00}, std::nullopt}, // zero
        {{0, 0, 0, 3, 0x01}, std::nullopt, Kind::truncated},
        {{0, 0}, std::nullopt, Kind::truncated},
    };
    for (const auto& c : cases) {
        SSHWireReader r(c.wire);
        if (c.value) {
            EXPECT_EQ(r.readMPInt(), *c.value);
        } else {
            try {
                r.readMPInt();
                ADD_FAILURE() << "accepted a bad mpint";
            } catch (const NerimIdentityImportError& error) {
                EXPECT_EQ(error.kind(), c.error);
            }
        }
    }
}

} // namespace
} // namespace nerim
