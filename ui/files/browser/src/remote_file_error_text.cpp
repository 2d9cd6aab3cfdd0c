/*
 * Rethrows a stored exception so that its type picks the text: the two remote file errors describe
 * themselves, and other exceptions go to the general error text.
 */
#include <core/hosts/nerim_remote_file_error.h>
#include <ui/files/browser/remote_file_error_text.h>
#include <ui/files/model/nerim_remote_directory_cache_error.h>
#include <ui/model/nerim_error_text.h>

namespace nerim {

std::string remoteFileErrorText(const std::exception_ptr& error,
                                const NerimLocalization* localization) {
    try {
        // The pointer must hold an exception, since rethrowing a null one is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const NerimRemoteFileError& failure) {
        return localization ? failure.errorDescription(*localization) : failure.what();
    } catch (const NerimRemoteDirectoryCacheError& failure) {
        return localization ? failure.errorDescription(*localization) : failure.what();
    } catch (...) {
        return localizedErrorText(std::current_exception(), localization);
    }
}

} // namespace nerim
