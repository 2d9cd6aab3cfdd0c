#pragma once

#include <optional>
#include <string_view>

namespace nerim {

enum class NerimKeyAlgorithm { ed25519, rsa };

// "ssh-ed25519" or "ssh-rsa": the key kind written in blobs and authorized-key lines.
std::string_view rawValue(NerimKeyAlgorithm algorithm);
std::optional<NerimKeyAlgorithm> keyAlgorithmFromRawValue(std::string_view raw);

} // namespace nerim
