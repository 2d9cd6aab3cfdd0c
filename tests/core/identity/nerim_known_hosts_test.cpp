#include <gtest/gtest.h>
#include <sys/stat.h>

#include <core/identity/nerim_known_hosts.h>

#include "async_test_support.h"
#include "identity_test_support.h"

namespace nerim {
namespace {

using test::runBlocking;

// A real self-signed certificate in DER, made by openssl(1).
std::vector<std::uint8_t> certificate(const test::ScratchFolder& folder, const std::string& name) {
    const auto key = (folder / (name + ".key")).string();
    const auto der = (folder / (name + ".der")).string();
    const auto made =
        test::runCommand({"openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", key,
                          "-subj", "/CN=" + name, "-days", "1", "-outform", "DER", "-out", der});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return test::readFileBytes(der);
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class KnownHostsTest : public ::testing::Test {
protected:
    bool evaluate(const std::string& host, std::uint16_t port, const std::vector<std::uint8_t>& der,
                  NerimHostTrustPolicy policy = NerimHostTrustPolicy::strict) {
        return runBlocking(context, store->evaluate(host, port, der, policy));
    }
    std::optional<NerimHostTrustRequest> pending(const std::string& host, std::uint16_t port) {
        return runBlocking(context, store->pendingTrustRequest(host, port));
    }
    std::optional<std::string> lastError() { return runBlocking(context, store->lastError()); }
    void confirm(const NerimHostTrustRequest& request) {
        runBlocking(context, store->confirmTrustRequest(request));
    }
    std::string fileText() { return test::readFileText(file); }

    CoreContext context{ThreadCount{2}};
    test::ScratchFolder scratch;
    std::filesystem::path file = scratch / "data" / "nerim-shell" / "known_hosts";
    std::shared_ptr<NerimKnownHosts> store =
        std::make_shared<NerimKnownHosts>(context.executor(), file);
    std::vector<std::uint8_t> first = certificate(scratch, "first");
    std::vector<std::uint8_t> second = certificate(scratch, "second");
};

TEST_F(KnownHostsTest, FingerprintAgreesWithOpenSSL) {
    const auto digest =
        test::runCommand({"sh", "-c", "openssl dgst -sha256 -binary \"$1\" | base64 | tr -d '=\\n'",
                          "sh", (scratch / "first.der").string()});
    EXPECT_EQ(NerimKnownHosts::fingerprint(first), "SHA256:" + digest.output);
}

TEST_F(KnownHostsTest, FirstContactUnderStrictWaitsForConfirmation) {
    EXPECT_FALSE(evaluate("Example.COM", 4433, first));
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written before the user confirms";
    const auto request = pending("example.com", 4433);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->hostKey, "[example.com]:4433");
    EXPECT_TRUE(request->expectedFingerprints.empty());
    EXPECT_FALSE(request->isCertificateChange());
    EXPECT_EQ(request->presentedFingerprint, NerimKnownHosts::fingerprint(first));
    EXPECT_EQ(lastError(), std::nullopt);

    confirm(*request);
    EXPECT_EQ(pending("example.com", 4433), std::nullopt);
    EXPECT_EQ(fileText(), "[example.com]:4433 " + NerimKnownHosts::fingerprint(first) + "\n");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_TRUE(evaluate("example.com.", 4433, first));
    EXPECT_FALSE(evaluate("example.com", 4434, first)) << "another port is another host";
}

TEST_F(KnownHostsTest, FirstContactUnderAcceptNewRecordsTheCertificate) {
    EXPECT_TRUE(evaluate("[::1]", 443, first, NerimHostTrustPolicy::acceptNew));
    EXPECT_EQ(fileText(), "[::1]:443 " + NerimKnownHosts::fingerprint(first) + "\n");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(pending("::1", 443), std::nullopt);
    EXPECT_TRUE(evaluate("::1", 443, first, NerimHostTrustPolicy::strict));
}

TEST_F(KnownHostsTest, ChangedCertificateIsAskedEvenUnderAcceptNewAndReplacesTheHostsLines) {
    std::filesystem::create_directories(file.parent_path());
    const auto firstPrint = NerimKnownHosts::fingerprint(first);
    test::writeFileBytes(file, [&] {
        const std::string text =
            "# kept\n[other]:1 SHA256:abc\n[host]:22 " + firstPrint + "\n[host]:22 SHA256:old\n";
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }());
    EXPECT_FALSE(evaluate("host", 22, second, NerimHostTrustPolicy::acceptNew));
    const auto request = pending("HOST", 22);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->isCertificateChange());
    EXPECT_EQ(request->expectedFingerprints, (std::vector<std::string>{firstPrint, "SHA256:old"}));

    confirm(*request);
    EXPECT_EQ(fileText(), "# kept\n[other]:1 SHA256:abc\n[host]:22 " +
                              NerimKnownHosts::fingerprint(second) + "\n");
    EXPECT_TRUE(evaluate("host", 22, second));
    EXPECT_FALSE(evaluate("host", 22, first));
}

TEST_F(KnownHostsTest, StaleConfirmations) {
    const auto expectStale = [&](const NerimHostTrustRequest& request) {
        try {
            confirm(request);
            ADD_FAILURE() << "confirmed a stale request";
        } catch (const NerimKnownHostsError& error) {
            EXPECT_EQ(error.kind(), NerimKnownHostsError::Kind::staleConfirmation);
        }
    };
    // The file changed behind the request.
    ASSERT_FALSE(evaluate("a", 1, first));
    const auto request = *pending("a", 1);
    ASSERT_TRUE(evaluate("b", 2, first, NerimHostTrustPolicy::acceptNew));
    expectStale(request);
    EXPECT_EQ(fileText().find("[a]:1"), std::string::npos);

    // The pending request was replaced by a newer one.
    ASSERT_FALSE(evaluate("c", 3, first));
    const auto older = *pending("c", 3);
    ASSERT_FALSE(evaluate("c", 3, second));
    expectStale(older);
    EXPECT_NO_THROW(confirm(*pending("c", 3)));

    // The request was discarded.
    ASSERT_FALSE(evaluate("d", 4, first));
    const auto discarded = *pending("d", 4);
    runBlocking(context, store->discardTrustRequest(discarded));
    EXPECT_EQ(pending("d", 4), std::nullopt);
    expectStale(discarded);
}

TEST_F(KnownHostsTest, DiscardDropsOnlyAnEqualRequest) {
    ASSERT_FALSE(evaluate("e", 5, first));
    const auto request = *pending("e", 5);
    runBlocking(context,
                store->discardTrustRequest(NerimHostTrustRequest{request.hostKey, {}, "SHA256:x"}));
    EXPECT_EQ(pending("e", 5), request);
}

TEST_F(KnownHostsTest, FailuresBecomeTheLastErrorAndRecordNoRequest) {
    // A folder where the file should be: unreadable.
    std::filesystem::create_directories(file);
    EXPECT_FALSE(evaluate("host", 22, first, NerimHostTrustPolicy::acceptNew));
    ASSERT_TRUE(lastError());
    EXPECT_NE(lastError()->find("cannot read the known-hosts file"), std::string::npos)
        << *lastError();
    EXPECT_EQ(pending("host", 22), std::nullopt);

    std::filesystem::remove(file);
    EXPECT_FALSE(evaluate("bad host", 22, first));
    EXPECT_NE(lastError()->find("invalid host name"), std::string::npos);
    EXPECT_EQ(pending("bad host", 22), std::nullopt);
    EXPECT_FALSE(evaluate("", 22, first));

    // A write that fails: the folder cannot be made because a file is in the way.
    const auto blocked = std::make_shared<NerimKnownHosts>(context.executor(),
                                                           scratch / "first.der" / "known_hosts");
    EXPECT_FALSE(runBlocking(
        context, blocked->evaluate("host", 22, first, NerimHostTrustPolicy::acceptNew)));
    EXPECT_TRUE(runBlocking(context, blocked->lastError()));

    // The next evaluation that records a request clears the error.
    EXPECT_FALSE(evaluate("host", 22, first));
    EXPECT_EQ(lastError(), std::nullopt);
}

TEST(NerimKnownHostsKeys, HostNamesAreNormalised) {
    EXPECT_EQ(NerimKnownHosts::hostKey("Example.COM.", 4433), "[example.com]:4433");
    EXPECT_EQ(NerimKnownHosts::hostKey("[FE80::1%eth0]", 1), "[fe80::1%eth0]:1");
    for (const auto bad : {"", "a b", "a\nb", "[x]:1", "host#1", "h\xc3\xa9"}) {
        EXPECT_EQ(NerimKnownHosts::hostKey(bad, 1), std::nullopt) << bad;
    }
}

} // namespace
} // namespace nerim
