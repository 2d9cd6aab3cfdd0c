#include "identity_test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>
#include <unistd.h>

#include <core/identity/secret_service_store.h>

namespace nerim::test {

ScratchFolder::ScratchFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern =
        std::string(runtime && *runtime ? runtime : "/tmp") + "/nerim-identity.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::string readFileText(const std::filesystem::path& path) {
    const auto bytes = readFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path sshKeygen(const ScratchFolder& folder, const std::string& name,
                                const std::vector<std::string>& extra, const std::string& comment) {
    const auto path = folder / name;
    std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-C", comment};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("-f");
    argv.push_back(path.string());
    const auto result = runCommand(argv);
    if (result.exitCode != 0) {
        ADD_FAILURE() << "ssh-keygen failed: " << result.output;
    }
    return path;
}

void seedItem(const std::string& accessGroup, const std::string& service,
              const std::string& account, const std::string& secret) {
    const auto result =
        runCommand({"secret-tool", "store", "--label=seeded", "xdg:schema",
                    std::string(SecretServiceStore::schemaName), "service", service, "account",
                    account, "access-group", accessGroup, "synchronizable", "false"},
                   secret);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

} // namespace nerim::test
