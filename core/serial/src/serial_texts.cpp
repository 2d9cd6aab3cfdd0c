/*
 * Gives back each key as its own text, without any table.
 */
#include <core/serial/serial_texts.h>

namespace nerim {

std::string serialTextKeyAsText(std::string_view key) {
    return std::string(key);
}

} // namespace nerim
