/*
 * Logs in to a local SSH server and reads the server's own log to see how often a public key was
 * offered and which signature was verified. One suite uses an authorized key for each tested
 * algorithm; the other meets a server that refuses the key or takes no keys. Both wait for a line
 * that marks the end of the step before they count, since the server may write its log later than
 * the client returns.
 */
#include <support/case_names.h>

#include "ssh_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using test::LocalSSHD;
using test::LocalSSHDOptions;

// The search resumes one character after a match, so overlapping matches count too.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The server logs this for each public key request, so a trial offer followed by a signed one
// would count as two.
const std::string publicKeyRequest = "service ssh-connection method publickey";

struct IdentityCase {
    const char* name;
    NerimKeyAlgorithm algorithm;
    const char* signature; // as the server's log names the verified signature's algorithm
};

class SSHIdentityTest : public SSHTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(SSHIdentityTest, AuthenticatesWithOneOffer) {
    const auto identity = NerimIdentity::generate(GetParam().algorithm);
    LocalSSHDOptions options;
    options.authorizedKeys = {identity.authorizedKey()};
    LocalSSHD sshd(options);
    auto client = connected(sshd.port(), identity);
    EXPECT_TRUE(client);
    close(client);
    const auto log = sshd.logOnceItHolds("userauth_pubkey: authenticated 1");
    // One request means that the first offer already carried the signature.
    EXPECT_EQ(count(log, publicKeyRequest), 1u) << log;
    // An RSA key has to sign with SHA-512 here, not with the older ssh-rsa scheme.
    EXPECT_NE(log.find(std::string("authenticated 1 pkalg ") + GetParam().signature),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SSHIdentityTest,
    ::testing::Values(IdentityCase{"ed25519", NerimKeyAlgorithm::ed25519, "ssh-ed25519"},
                      IdentityCase{"rsa3072", NerimKeyAlgorithm::rsa, "rsa-sha2-512"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    bool passwordOnly;             // the server takes no keys at all
    std::size_t publicKeyRequests; // what its log shows
};

class SSHRefusalTest : public SSHTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SSHRefusalTest, TheKeyIsOfferedAtMostOnceAndConnectFails) {
    LocalSSHDOptions options;
    options.passwordOnly = GetParam().passwordOnly;
    // Another key than the identity's is authorized.
    options.authorizedKeys = {NerimIdentity::generate(NerimKeyAlgorithm::ed25519).authorizedKey()};
    LocalSSHD sshd(options);
    auto attempt = connect("127.0.0.1", sshd.port(), identity_);
    ASSERT_EQ(attempt.index(), 1u);
    EXPECT_EQ(std::get<1>(attempt).type, "NerimSSHLibraryError") << std::get<1>(attempt).text;
    // Written when the connection is over, so no further request can follow the ones counted.
    const auto log = sshd.logOnceItHolds("Disconnected from");
    EXPECT_EQ(count(log, publicKeyRequest), GetParam().publicKeyRequests) << log;
}

// When the server does not list public keys as a method, the key is not offered at all; a refused
// key is not tried again.
INSTANTIATE_TEST_SUITE_P(Servers, SSHRefusalTest,
                         ::testing::Values(RefusalCase{"passwordOnly", true, 0},
                                           RefusalCase{"keyRefused", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim::testing
