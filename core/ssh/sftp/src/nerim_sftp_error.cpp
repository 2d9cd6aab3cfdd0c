/*
 * Builds SFTP errors through named factories, each setting the text first and then the fields that
 * belong to its kind.
 */
#include <core/ssh/sftp/nerim_sftp_error.h>

namespace nerim {

NerimSFTPError::NerimSFTPError(Kind kind, std::string text) : Error(kind, std::move(text)) {}

NerimSFTPError NerimSFTPError::unsupportedVersion(std::uint32_t version) {
    NerimSFTPError error(Kind::unsupportedVersion,
                         std::string(sftp_texts::unsupportedVersion.key) + std::to_string(version));
    error.version_ = version;
    return error;
}

NerimSFTPError NerimSFTPError::server(std::uint32_t code, std::string message) {
    // An empty message takes the fallback text for what(), while message_ stays empty. The text is
    // a copy, so message can still be moved below.
    NerimSFTPError error(Kind::server,
                         message.empty() ? std::string(sftp_texts::serverFailed.key) : message);
    error.code_ = code;
    error.message_ = std::move(message);
    return error;
}

NerimSFTPError NerimSFTPError::invalidResponse() {
    return NerimSFTPError(Kind::invalidResponse, std::string(sftp_texts::invalidResponse.key));
}

} // namespace nerim
