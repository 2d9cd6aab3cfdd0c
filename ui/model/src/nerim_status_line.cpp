/*
 * Frames a text as a status line of its own, red (31) for errors and grey (90) otherwise, then
 * resets the colour.
 */
#include <ui/model/nerim_status_line.h>

namespace nerim {

std::string NerimStatusLine::bytes(const std::string& text, bool error) {
    std::string line = "\r\n\x1b[";
    line += error ? "31" : "90";
    line += "m[Nerim: ";
    line += text;
    line += "]\x1b[0m\r\n";
    return line;
}

} // namespace nerim
