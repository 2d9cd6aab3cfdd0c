/*
 * Recognises cancellation as Asio's operation_aborted code or a thrown CancellationError, and can
 * turn the first form into the second.
 */
#include <asio/error.hpp>

#include <core/platform/cancellation.h>
#include <core/platform/task.h>

namespace nerim {

bool isCancellation(const std::error_code& code) noexcept {
    return code == asio::error::operation_aborted;
}

bool isCancellation(const std::exception_ptr& error) noexcept {
    if (!error) {
        return false;
    }
    try {
        // The type behind an exception_ptr can be learned only by rethrowing it, so the catch
        // order below does the sorting.
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const std::system_error& systemError) {
        return isCancellation(systemError.code());
    } catch (...) {
        return false;
    }
}

std::exception_ptr mapCancellation(std::exception_ptr error) noexcept {
    if (error && isCancellation(error)) {
        // A system_error with operation_aborted becomes CancellationError; null and other errors
        // pass through unchanged.
        return std::make_exception_ptr(CancellationError());
    }
    return error;
}

namespace detail {

void emitTerminalCancellation(asio::cancellation_signal& signal) {
    signal.emit(asio::cancellation_type::terminal);
}

} // namespace detail
} // namespace nerim
