#include "terminal_state_reader.h"

#include <cstddef>
#include <cstdint>

#include <google/protobuf/io/coded_stream.h>
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/utf8_validation.h>

// A state's rows are nearly all of its bytes, and protobuf's generic parse spends most of its
// time per cell in dispatch, limit bookkeeping and repeated-field growth. The rows are read here
// instead, field by field as this project writes them (one-byte tags, lengths that fit).
// Everything else, and any field whose bytes look odd, goes to protobuf's own parser as it
// stands: parsing bytes merges their fields in order into what is already there, so handing it
// one field, or the rest of a message, gives what one parse of the whole would have given,
// refusals and unknown fields included.

namespace nerim::detail {

namespace {

namespace v2 = terminal::v2;
using google::protobuf::Message;

enum class Step : std::uint8_t {
    taken,    // read, and the position moved past the field
    declined, // nothing read or changed: protobuf takes the field
    failed,   // the bytes are refused
};

// A varint as protobuf reads one: at most ten bytes, bits past the 64th dropped. Nothing when it
// runs past `end` or is longer.
inline const char* readVarint(const char* at, const char* end, std::uint64_t& value) {
    if (at < end && static_cast<std::uint8_t>(*at) < 0x80) {
        value = static_cast<std::uint8_t>(*at);
        return at + 1;
    }
    std::uint64_t result = 0;
    for (int shift = 0; shift < 64 && at < end; shift += 7) {
        const auto byte = static_cast<std::uint8_t>(*at++);
        result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (byte < 0x80) {
            value = result;
            return at;
        }
    }
    return nullptr;
}

// A length of at most four bytes that keeps the field inside the message; nothing otherwise.
inline const char* readLength(const char* at, const char* end, std::size_t& length) {
    std::uint64_t value = 0;
    const char* body = readVarint(at, end, value);
    if (body == nullptr || body - at > 4 || value > static_cast<std::uint64_t>(end - body)) {
        return nullptr;
    }
    length = static_cast<std::size_t>(value);
    return body;
}

// Where the field at `at` ends, when its extent is plain: a one-byte tag of a varint, fixed or
// length-delimited field. Nothing for groups, field 0, wire types 6 and 7 and anything cut off.
const char* fieldEnd(const char* at, const char* end) {
    const auto tag = static_cast<std::uint8_t>(*at);
    if (tag >= 0x80 || (tag >> 3) == 0) {
        return nullptr;
    }
    ++at;
    switch (tag & 7) {
    case 0: {
        std::uint64_t ignored = 0;
        return readVarint(at, end, ignored);
    }
    case 1:
        return end - at >= 8 ? at + 8 : nullptr;
    case 2: {
        std::size_t length = 0;
        const char* body = readLength(at, end, length);
        return body == nullptr ? nullptr : body + length;
    }
    case 5:
        return end - at >= 4 ? at + 4 : nullptr;
    default:
        return nullptr;
    }
}

// Protobuf's parse of [from, to) merged into `message`, with `nesting` levels allowed below it.
bool mergeByRuntime(Message& message, const char* from, const char* to, int nesting) {
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(from),
                                                 static_cast<int>(to - from));
    input.SetRecursionLimit(nesting);
    return message.MergePartialFromCodedStream(&input) && input.ConsumedEntireMessage();
}

// Reads the fields of `message` from [at, end). `take(tag, at, end)` gets the position after a
// one-byte tag and reads the field if it knows it; what it declines goes to protobuf, field by
// field while their extents are plain, else the rest of the message at once.
template <class Take>
bool readFields(Message& message, const char* at, const char* end, int nesting, Take&& take) {
    while (at < end) {
        const auto tag = static_cast<std::uint8_t>(*at);
        const char* next = at + 1;
        const Step step = tag < 0x80 ? take(tag, next, end) : Step::declined;
        if (step == Step::taken) {
            at = next;
            continue;
        }
        if (step == Step::failed) {
            return false;
        }
        const char* stop = fieldEnd(at, end);
        if (stop == nullptr) {
            return mergeByRuntime(message, at, end, nesting);
        }
        if (!mergeByRuntime(message, at, stop, nesting)) {
            return false;
        }
        at = stop;
    }
    return true;
}

// How many fields with this one-byte tag [at, end) holds before anything odd: the size to
// reserve for a repeated field, so that it is allocated once.
int countFields(std::uint8_t tag, const char* at, const char* end) {
    int count = 0;
    while (at < end) {
        if (static_cast<std::uint8_t>(*at) == tag) {
            ++count;
        }
        at = fieldEnd(at, end);
        if (at == nullptr) {
            break;
        }
    }
    return count;
}

template <class Set>
Step takeVarint(const char*& at, const char* end, Set&& set) {
    std::uint64_t value = 0;
    const char* next = readVarint(at, end, value);
    if (next == nullptr) {
        return Step::declined;
    }
    set(value);
    at = next;
    return Step::taken;
}

// A submessage: `read(body, bodyEnd, nesting)` reads its fields with one level less.
template <class Read>
Step takeMessage(const char*& at, const char* end, int nesting, Read&& read) {
    std::size_t length = 0;
    const char* body = readLength(at, end, length);
    if (body == nullptr || nesting < 1) {
        return Step::declined;
    }
    if (!read(body, body + length, nesting - 1)) {
        return Step::failed;
    }
    at = body + length;
    return Step::taken;
}

bool readAnchor(v2::Anchor& anchor, const char* at, const char* end, int nesting) {
    return readFields(
        anchor, at, end, nesting, [&](std::uint8_t tag, const char*& p, const char* e) {
            switch (tag) {
            case 0x08:
                return takeVarint(p, e, [&](std::uint64_t v) { anchor.set_logical_line_id(v); });
            case 0x10:
                return takeVarint(p, e, [&](std::uint64_t v) {
                    anchor.set_cell_offset(static_cast<std::uint32_t>(v));
                });
            default:
                return Step::declined;
            }
        });
}

Step takeGrapheme(v2::Cell& cell, const char*& at, const char* end) {
    std::size_t length = 0;
    const char* body = readLength(at, end, length);
    if (body == nullptr) {
        return Step::declined;
    }
    // protobuf refuses a string field that is not UTF-8; it is left to do so.
    const bool ascii = length == 1 && static_cast<std::uint8_t>(*body) < 0x80;
    if (!ascii && !isValidUTF8({body, length})) {
        return Step::declined;
    }
    cell.set_grapheme(body, length);
    at = body + length;
    return Step::taken;
}

bool readCell(v2::Cell& cell, const char* at, const char* end, int nesting) {
    return readFields(cell, at, end, nesting, [&](std::uint8_t tag, const char*& p, const char* e) {
        switch (tag) {
        case 0x12:
            return takeGrapheme(cell, p, e);
        case 0x20:
            return takeVarint(
                p, e, [&](std::uint64_t v) { cell.set_style_id(static_cast<std::uint32_t>(v)); });
        case 0x28:
            return takeVarint(p, e, [&](std::uint64_t v) { cell.set_hyperlink_id(v); });
        case 0x30:
            return takeVarint(
                p, e, [&](std::uint64_t v) { cell.set_column(static_cast<std::uint32_t>(v)); });
        case 0x38:
            return takeVarint(
                p, e, [&](std::uint64_t v) { cell.set_width(static_cast<std::uint32_t>(v)); });
        default:
            return Step::declined;
        }
    });
}

bool readRow(v2::Row& row, const char* at, const char* end, int nesting) {
    row.mutable_cells()->Reserve(row.cells_size() + countFields(0x1a, at, end));
    return readFields(row, at, end, nesting, [&](std::uint8_t tag, const char*& p, const char* e) {
        switch (tag) {
        case 0x0a:
            return takeMessage(p, e, nesting, [&](const char* b, const char* be, int n) {
                return readAnchor(*row.mutable_start(), b, be, n);
            });
        case 0x10:
            return takeVarint(p, e, [&](std::uint64_t v) { row.set_row_version(v); });
        case 0x1a:
            return takeMessage(p, e, nesting, [&](const char* b, const char* be, int n) {
                return readCell(*row.add_cells(), b, be, n);
            });
        case 0x20:
            return takeVarint(p, e, [&](std::uint64_t v) { row.set_wrapped_to_next(v != 0); });
        default:
            return Step::declined;
        }
    });
}

bool readScreen(v2::Screen& screen, const char* at, const char* end, int nesting) {
    screen.mutable_included_rows()->Reserve(screen.included_rows_size() +
                                            countFields(0x0a, at, end));
    return readFields(
        screen, at, end, nesting, [&](std::uint8_t tag, const char*& p, const char* e) {
            if (tag != 0x0a) {
                return Step::declined;
            }
            return takeMessage(p, e, nesting, [&](const char* b, const char* be, int n) {
                return readRow(*screen.add_included_rows(), b, be, n);
            });
        });
}

} // namespace

bool readTerminalState(v2::State& state, std::string_view bytes, int nesting) {
    const char* at = bytes.data();
    const char* end = at + bytes.size();
    return readFields(
        state, at, end, nesting, [&](std::uint8_t tag, const char*& p, const char* e) {
            switch (tag) {
            case 0x32:
                return takeMessage(p, e, nesting, [&](const char* b, const char* be, int n) {
                    return readScreen(*state.mutable_primary(), b, be, n);
                });
            case 0x3a:
                return takeMessage(p, e, nesting, [&](const char* b, const char* be, int n) {
                    return readScreen(*state.mutable_alternate(), b, be, n);
                });
            default:
                return Step::declined;
            }
        });
}

} // namespace nerim::detail
