#pragma once
// A serial line for tests and benchmarks: two pseudo-terminals joined by socat, reached through
// the links A and B in a private folder. The code under test opens A; the test plays the device
// on B.
// Threads: one owner thread.
#include <filesystem>
#include <memory>
#include <string>

#include <support/scratch_folder.h>
#include <support/spawned_process.h>

namespace nerim::test {

class SocatPair {
public:
    // Starts socat and waits until it relays (up to 10 s); started() says whether it does.
    SocatPair();
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    bool started() const { return started_; }
    std::string deviceA() const { return (folder_ / "A").string(); }
    std::string deviceB() const { return (folder_ / "B").string(); }

    // Stops socat: both pseudo-terminals hang up.
    void stop() { socat_.reset(); }

private:
    ScratchFolder scratch_;
    std::filesystem::path folder_;
    std::unique_ptr<SpawnedProcess> socat_;
    bool started_ = false;
};

// Opens a device end for the test's side in raw mode: read and write, blocking, close-on-exec.
int openDeviceEnd(const std::string& path);

// The number of descriptors this process has open.
int openDescriptorCount();

// The number of this process's descriptors open on `node` (a device's resolved path), counted
// from their targets so that descriptors other threads open for a moment do not count.
int descriptorsOn(const std::filesystem::path& node);

} // namespace nerim::test
