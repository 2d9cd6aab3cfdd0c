/*
 * Copies the serial texts into a map once, so the returned lookup needs the localization no more
 * and keeps that language; a key without an entry comes back unchanged.
 */
#include <map>
#include <memory>

#include <ui/serial/nerim_serial_text_snapshot.h>

namespace nerim {

TextLookup nerimSerialTextSnapshot(const NerimLocalization& localization) {
    auto texts = std::make_shared<std::map<std::string, std::string, std::less<>>>();
    for (const auto& text : serial_texts::all) {
        texts->emplace(std::string(text.key), localization.text(text.key));
    }
    return [texts](std::string_view key) {
        auto found = texts->find(key);
        return found != texts->end() ? found->second : std::string(key);
    };
}

} // namespace nerim
