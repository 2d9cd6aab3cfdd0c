#include "identity_test_support.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include <core/identity/secret_service_store.h>

namespace nerim::test {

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
