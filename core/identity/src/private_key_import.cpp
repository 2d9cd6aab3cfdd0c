// Telling the accepted private-key files apart: PEM armour by its label, or
// bare DER / OpenSSH bodies.
#include <string_view>

#include <core/identity/nerim_identity_import_error.h>

#include "base64.h"
#include "private_key_formats.h"

namespace nerim::identity_detail {

ImportedKey importAnyPrivateKey(std::span<const std::uint8_t> file);

namespace {

using Kind = NerimIdentityImportError::Kind;

constexpr std::string_view beginMarker = "-----BEGIN ";
constexpr std::string_view endMarker = "-----END ";
constexpr std::string_view dashes = "-----";

[[noreturn]] void fail(Kind kind) {
    throw NerimIdentityImportError(kind);
}

// Both views point into the file's text, so a block must not outlive it.
struct PemBlock {
    std::string_view label;
    std::string_view body; // headers and base64 lines
};

// Moves on by one character after a match, not by the length of the match, so overlapping matches
// would count too.
std::size_t countOccurrences(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

PemBlock readPemBlock(std::string_view text, std::size_t begin) {
    const std::size_t labelStart = begin + beginMarker.size();
    const std::size_t labelEnd = text.find(dashes, labelStart);
    const std::size_t lineEnd = text.find('\n', labelStart);
    // The closing dashes must stand on the same line as the label; otherwise dashes of a later
    // line would be taken for them and the label would swallow base64 text.
    if (labelEnd == std::string_view::npos ||
        (lineEnd != std::string_view::npos && lineEnd < labelEnd)) {
        fail(Kind::invalidEncoding);
    }
    const std::string_view label = text.substr(labelStart, labelEnd - labelStart);
    const std::size_t bodyStart = labelEnd + dashes.size();
    // The end marker has to carry the same label as the begin marker, so an RSA block closed by
    // another label is refused as badly encoded.
    const std::string end = std::string(endMarker) + std::string(label) + std::string(dashes);
    const std::size_t bodyEnd = text.find(end, bodyStart);
    if (bodyEnd == std::string_view::npos) {
        fail(Kind::invalidEncoding);
    }
    return {label, text.substr(bodyStart, bodyEnd - bodyStart)};
}

// RFC 1421 headers ("Proc-Type: 4,ENCRYPTED") come before a blank line.
std::string_view stripPemHeaders(std::string_view body, bool& encrypted) {
    // A colon is not a base64 character, so finding one means that the body has headers.
    if (body.find(':') == std::string_view::npos) {
        return body;
    }
    encrypted = body.find("ENCRYPTED") != std::string_view::npos;
    const auto blank =
        body.find("\n\n") != std::string_view::npos ? body.find("\n\n") : body.find("\r\n\r\n");
    // Headers without a blank line after them leave nothing to decode, which importPem reports as
    // invalidEncoding unless the headers already said ENCRYPTED.
    return blank == std::string_view::npos ? std::string_view{} : body.substr(blank);
}

ImportedKey importDER(std::span<const std::uint8_t> der, DERStructure structure) {
    auto key = parseRSAPrivateKeyDER(der, structure);
    // The label promised this structure, so a mismatch is an invalid key here, while
    // importAnyPrivateKey takes the same empty result as a cue to try the next structure.
    if (!key) {
        fail(Kind::invalidKey);
    }
    return std::move(*key);
}

ImportedKey importPem(std::string_view text, std::size_t begin) {
    // Counted before anything is parsed, so that a file with two blocks is refused as a whole
    // instead of yielding its first key. Blocks of any label count.
    if (countOccurrences(text, beginMarker) > 1) {
        fail(Kind::multipleKeysUnsupported);
    }
    const PemBlock block = readPemBlock(text, begin);
    bool encrypted = false;
    const std::string_view base64 = stripPemHeaders(block.body, encrypted);
    // Encryption shows in two ways, the PKCS#8 label or a header under an ordinary label, and both
    // are caught before the base64 is decoded.
    if (block.label == "ENCRYPTED PRIVATE KEY" || encrypted) {
        fail(Kind::encryptedKeyUnsupported);
    }
    const bool known = block.label == "OPENSSH PRIVATE KEY" || block.label == "RSA PRIVATE KEY" ||
                       block.label == "PRIVATE KEY";
    if (!known) {
        const bool otherKey = block.label == "EC PRIVATE KEY" || block.label == "DSA PRIVATE KEY";
        fail(otherKey ? Kind::unsupportedAlgorithm : Kind::unsupportedFormat);
    }
    const auto body = base64Decode(base64);
    if (!body || body->empty()) {
        fail(Kind::invalidEncoding);
    }
    if (block.label == "OPENSSH PRIVATE KEY") {
        return parseOpenSSHPrivateKey(*body);
    }
    return importDER(*body,
                     block.label == "PRIVATE KEY" ? DERStructure::pkcs8 : DERStructure::pkcs1);
}

} // namespace

ImportedKey importAnyPrivateKey(std::span<const std::uint8_t> file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    if (const auto begin = text.find(beginMarker); begin != std::string_view::npos) {
        return importPem(text, begin);
    }
    // The length is given because the magic ends in a zero byte, 14 characters plus one; a view
    // made from the bare literal would stop before it.
    if (text.starts_with(std::string_view("openssh-key-v1\0", 15))) {
        return parseOpenSSHPrivateKey(file);
    }
    // Bare DER has no label, so both structures are tried. Only an empty result moves on: a key
    // that parses but is too small, inconsistent or not RSA throws and ends the search.
    for (const auto structure : {DERStructure::pkcs8, DERStructure::pkcs1}) {
        if (auto key = parseRSAPrivateKeyDER(file, structure)) {
            return std::move(*key);
        }
    }
    fail(Kind::unsupportedFormat);
}

} // namespace nerim::identity_detail
