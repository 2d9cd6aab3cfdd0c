#pragma once
// What the SFTP benchmarks share: a private sshd serving OpenSSH's sftp-server, a source file
// and a large listing on tmpfs, and OpenSSH's own `sftp -b` timed beside ours. Header-only;
// a program that includes it links nerim_test_sshd.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include <support/local_sshd.h>

namespace nerim::bench {

// The first line of the key's ".pub" file.
inline std::string publicKeyLine(const std::filesystem::path& key) {
    std::ifstream in(key.string() + ".pub");
    std::string line;
    std::getline(in, line);
    return line;
}

inline test::LocalSSHDOptions sftpServerOptions(std::vector<std::string> authorizedKeys) {
    test::LocalSSHDOptions options;
    options.authorizedKeys = std::move(authorizedKeys);
    options.extraConfig = {"Subsystem sftp /usr/lib/openssh/sftp-server"};
    return options;
}

// A new private folder on tmpfs, so that file contents come from memory on both sides.
inline std::filesystem::path makeMemoryFolder(const std::string& name) {
    std::string pattern = "/dev/shm/nerim-bench-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

// A file of `size` bytes (a multiple of 1 MiB) of a repeating non-zero pattern.
inline void writePatternFile(const std::filesystem::path& file, std::uint64_t size) {
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 131);
    }
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t i = 0; i < size / block.size(); ++i) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// A folder of `entries` empty files "entry-N".
inline void fillListing(const std::filesystem::path& folder, int entries) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < entries; ++i) {
        std::ofstream(folder / ("entry-" + std::to_string(i)));
    }
}

// Seconds `sftp -b` takes for the batch against the sshd, connection and login included;
// -1 when it fails. The batch file goes into `folder`.
inline double runSFTPBatch(const test::LocalSSHD& sshd, const std::filesystem::path& keyFile,
                           const std::filesystem::path& folder, const std::string& batch) {
    const auto file = folder / "batch";
    std::ofstream(file) << batch;
    const std::string command =
        "sftp -q -b " + file.string() + " -i " + keyFile.string() + " -P " +
        std::to_string(sshd.port()) +
        " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
        " -o LogLevel=ERROR " +
        test::LocalSSHD::userName() + "@127.0.0.1 > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace nerim::bench
