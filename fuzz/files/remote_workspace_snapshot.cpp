// Arbitrary JSON text against the stored remote-projects decoder: no crash, every project
// decoded whole or dropped, and every accepted snapshot saved and read back equal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <ui/files/model/remote_project_json.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nerim;
    auto json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        return 0;
    }
    auto decoding = decodeRemoteSnapshot(json);
    if (!decoding.snapshot) {
        if (!decoding.droppedProjects.empty()) {
            std::abort(); // a rejected snapshot reports nothing of its projects
        }
        return 0;
    }
    const auto& projects = json.at("projects");
    if (decoding.snapshot->projects.size() + decoding.droppedProjects.size() != projects.size()) {
        std::abort();
    }
    const auto saved = decoding.snapshot->normalized();
    nlohmann::json encoded;
    try {
        encoded = encodeRemoteSnapshot(saved);
    } catch (const nlohmann::json::exception&) {
        std::abort(); // decoded text is valid UTF-8, so it can always be written back
    }
    auto again = decodeRemoteSnapshot(nlohmann::json::parse(encoded.dump()));
    if (!again.snapshot || !again.droppedProjects.empty() || *again.snapshot != saved) {
        std::abort();
    }
    return 0;
}
