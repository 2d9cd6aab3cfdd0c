#pragma once

#include <exception>
#include <string>
#include <vector>

namespace nerim {

enum class NerimHostTrustPolicy {
    strict,    // an unknown host is not trusted until the user confirms its certificate
    acceptNew, // the first certificate seen for a host is recorded and trusted
};

// Thrown when a server's certificate needs the user's confirmation.
struct NerimHostTrustRequest : std::exception {
    NerimHostTrustRequest(std::string hostKey, std::vector<std::string> expectedFingerprints,
                          std::string presentedFingerprint)
        : hostKey(std::move(hostKey)), expectedFingerprints(std::move(expectedFingerprints)),
          presentedFingerprint(std::move(presentedFingerprint)) {}

    // "[host]:port" of the normalised host name.
    std::string hostKey;
    // The fingerprints on record; empty on first contact.
    std::vector<std::string> expectedFingerprints;
    std::string presentedFingerprint;

    // A known host presents another certificate.
    bool isCertificateChange() const noexcept { return !expectedFingerprints.empty(); }

    const char* what() const noexcept override {
        return "the server certificate needs confirmation";
    }

    friend bool operator==(const NerimHostTrustRequest& a, const NerimHostTrustRequest& b) {
        return a.hostKey == b.hostKey && a.expectedFingerprints == b.expectedFingerprints &&
               a.presentedFingerprint == b.presentedFingerprint;
    }
};

} // namespace nerim
