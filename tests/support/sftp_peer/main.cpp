// A scripted SFTP peer on standard input and output; see README.md.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

// The script's first word. It picks one deviation from normal behaviour; a word that no branch
// compares against gives an ordinary peer.
std::string mode;
std::uint64_t fileSize = 0;
std::string recordPath;
// Advances only in the modes "readdir-past-end-refused" and "endless-names".
std::uint32_t readdirs = 0; // READDIRs answered so far

// SFTP integers are big-endian, so the highest byte goes first: 258 becomes 00 00 01 02.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(v >> shift));
    }
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v >> 32));
    put32(out, static_cast<std::uint32_t>(v));
}
void putString(std::string& out, const std::string& s) {
    put32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
}
std::uint32_t get32(const std::string& in, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast stops sign extension: where char is signed, a byte 0xFF would otherwise set all
        // the higher bits of v.
        v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    }
    return v;
}
std::uint64_t get64(const std::string& in, std::size_t at) {
    return (static_cast<std::uint64_t>(get32(in, at)) << 32) | get32(in, at + 4);
}

// A pipe may deliver fewer bytes than asked, so this loops until n have arrived. False means end
// of input or an error, and `out` may then be partly filled.
bool readExactly(std::string& out, std::size_t n) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const auto r = ::read(0, out.data() + got, n - got);
        if (r <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void writeAll(const std::string& bytes) {
    std::size_t put = 0;
    while (put < bytes.size()) {
        const auto w = ::write(1, bytes.data() + put, bytes.size() - put);
        if (w <= 0) {
            // _exit skips destructors and buffered output; nothing is lost from the record, as
            // record() closes its file on each call.
            _exit(1);
        }
        put += static_cast<std::size_t>(w);
    }
}

void sendPacket(std::uint8_t type, const std::string& payload) {
    std::string out;
    // The length counts the type byte but not itself: a 4-byte payload is announced as 5.
    put32(out, static_cast<std::uint32_t>(payload.size() + 1));
    out.push_back(static_cast<char>(type));
    out += payload;
    writeAll(out);
}

void record(const std::string& packet) {
    // Reopened in append mode for each packet, so a request is in the file before its answer goes
    // out. Each line is one packet in hex without its length prefix.
    std::ofstream file(recordPath, std::ios::app);
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : packet) {
        file << hex[c >> 4] << hex[c & 15];
    }
    file << "\n";
}

void status(std::uint32_t id, std::uint32_t code, const std::string& message = "") {
    std::string p;
    put32(p, id);
    put32(p, code);
    putString(p, message);
    // Version 3 of the protocol ends a status with a language tag, left empty here.
    putString(p, "");
    sendPacket(101, p);
}

std::string attrs(std::uint64_t size) {
    std::string p;
    // The flags announce size, permissions and times, and the fields must follow in exactly that
    // order. Owner and group (0x2) are not announced, so they are left out.
    put32(p, 0x1 | 0x4 | 0x8);
    put64(p, size);
    put32(p, 0100644);
    put32(p, 0);
    put32(p, 1700000000);
    return p;
}

char contentAt(std::uint64_t offset) {
    // Makes each byte depend on its position: offsets 0, 1 and 2 give 0, 131 and 6. The product
    // alone repeats every 256 bytes; the second term shifts each 64 KiB block by one, so offset
    // 65536 gives 1 and a misplaced block shows.
    return static_cast<char>((offset * 131 + offset / 65536) & 0xFF);
}

std::string data(std::uint32_t id, std::uint64_t offset, std::uint32_t length) {
    std::string p;
    put32(p, id);
    std::string bytes;
    for (std::uint32_t i = 0; i < length; ++i) {
        bytes.push_back(contentAt(offset + i));
    }
    putString(p, bytes);
    return p;
}

struct Read {
    std::uint32_t id;
    std::uint64_t offset;
    std::uint32_t length;
};

// The answer to a READ as the script says; reordering is done by the caller.
void answerRead(const Read& read) {
    // This check also keeps the subtraction below from wrapping around.
    if (read.offset >= fileSize) {
        status(read.id, 1, "EOF");
        return;
    }
    // A read across the end is cut short: with a size of 100,000, offset 98,304 and length 32,768
    // yield 1,696 bytes.
    std::uint32_t length =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(read.length, fileSize - read.offset));
    if (mode == "short-reads") {
        length = std::min<std::uint32_t>(length, 1000);
    }
    // Reads in the first 64 KiB keep their real id, so the transfer starts well before an unknown
    // id appears.
    const auto id = mode == "unknown-id" && read.offset >= 65536 ? read.id + 1000 : read.id;
    sendPacket(103, data(id, read.offset, length));
}

// The modes tested before the switch replace the normal answer. Packets start with the type byte,
// followed by the request id in bytes 1 to 4.
void answer(const std::string& packet, std::vector<Read>& held) {
    const auto type = static_cast<unsigned char>(packet[0]);
    const auto id = get32(packet, 1);
    if (mode == "silence") {
        return;
    }
    if (mode == "wrong-id") {
        status(id - 1, 0);
        return;
    }
    if (mode == "status-without-code") {
        std::string p;
        put32(p, id);
        sendPacket(101, p);
        return;
    }
    if (mode == "length-0") {
        // Bypasses sendPacket, whose length is at least 1 because of the type byte.
        writeAll(std::string(4, '\0'));
        return;
    }
    if (mode == "length-16777216" || mode == "length-16777217") {
        const std::uint32_t length = mode == "length-16777216" ? 16777216 : 16777217;
        std::string p;
        put32(p, length);
        p.push_back(static_cast<char>(101));
        put32(p, id);
        put32(p, 4);
        putString(p, "big");
        // Zeros fill the packet to exactly the announced length, plus 4 for the prefix: 2^24 bytes
        // in one mode and one more in the other.
        p.resize(4 + length, '\0');
        writeAll(p);
        return;
    }
    if (mode == "mkdir-answered-by-data" && type == 14) {
        sendPacket(103, data(id, 0, 10));
        return;
    }
    switch (type) {
    case 3: { // OPEN: one handle for everything
        std::string p;
        put32(p, id);
        putString(p, "h1");
        sendPacket(102, p);
        return;
    }
    case 4:
        status(id, 0);
        return;
    case 8:
    // FSTAT and STAT both report the script's size, whatever handle or path they name.
    case 17: {
        std::string p;
        put32(p, id);
        p += attrs(fileSize);
        sendPacket(105, p);
        return;
    }
    case 11: {
        std::string p;
        put32(p, id);
        putString(p, "d1");
        sendPacket(102, p);
        return;
    }
    case 12: {
        std::string p;
        put32(p, id);
        if (mode == "truncated-name") {
            // Announces two names but supplies one.
            put32(p, 2);
            putString(p, "only-one");
            putString(p, "long");
            p += attrs(1);
        } else if (mode == "truncated-attrs") {
            put32(p, 1);
            putString(p, "cut");
            putString(p, "long");
            // The flag promises an 8-byte size, and only four bytes follow.
            put32(p, 0x1);
            put32(p, 0);
        } else if (mode == "readdir-past-end-refused" && readdirs++ == 0) {
            // One entry, then the end; READDIRs past it are refused.
            put32(p, 1);
            putString(p, "one");
            putString(p, "long");
            p += attrs(1);
        } else if (mode == "readdir-past-end-refused") {
            // The condition above has already counted this request: the second READDIR sees 2 and
            // gets end-of-file (1), later ones get a failure (4).
            status(id, readdirs == 2 ? 1 : 4, readdirs == 2 ? "" : "past the end");
            return;
        } else if (mode == "readdir-refused") {
            status(id, 3, "denied");
            return;
        } else if (mode == "endless-names") {
            // A listing that never ends: 100 new names for every READDIR.
            put32(p, 100);
            for (int i = 0; i < 100; ++i) {
                // Numbering continues across replies: n0 to n99, then n100 to n199.
                putString(p, "n" + std::to_string(readdirs * 100 + static_cast<std::uint32_t>(i)));
                putString(p, "long");
                p += attrs(1);
            }
            ++readdirs;
        } else {
            status(id, 1);
            return;
        }
        sendPacket(104, p);
        return;
    }
    case 5: {
        // The handle's length shifts the later fields. For "h1" (2 bytes) the offset is at byte 11
        // and the length at byte 19.
        const auto handleLength = get32(packet, 5);
        Read read{id, get64(packet, 9 + handleLength), get32(packet, 17 + handleLength)};
        if (mode == "reorder") {
            held.push_back(read);
            // Reads A, B and C are answered C, B, A. Smaller groups wait for the timeout in main.
            if (held.size() == 3) {
                for (auto it = held.rbegin(); it != held.rend(); ++it) {
                    answerRead(*it);
                }
                held.clear();
            }
            return;
        }
        answerRead(read);
        return;
    }
    default:
        // Other requests are acknowledged without being carried out.
        status(id, 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    recordPath = argv[2];
    {
        std::ifstream script(argv[1]);
        script >> mode >> fileSize;
    }
    std::string header;
    std::string packet;
    // The opening packet is handled apart from answer() because it carries a version where
    // requests have an id. Input ending here exits with 1, but later it is a normal end with 0.
    if (!readExactly(header, 4) || !readExactly(packet, get32(header, 0))) {
        return 1;
    }
    record(packet);
    if (mode == "stderr") {
        const std::string banner = "Welcome to the wrapper\n";
        (void)::write(2, banner.data(), banner.size());
    }
    std::string version;
    put32(version, mode == "version-4" ? 4 : 3);
    if (mode == "extensions") {
        putString(version, "posix-rename@openssh.com");
        putString(version, "1");
        putString(version, "statvfs@openssh.com");
        putString(version, "2");
    }
    sendPacket(2, version);
    std::vector<Read> held;
    for (;;) {
        if (!held.empty()) {
            // Replies held back for reordering go once no more requests come.
            pollfd in{0, POLLIN, 0};
            // Zero means 100 ms without input. Without this timeout, a client waiting for one or
            // two held reads would block forever against the read below.
            if (::poll(&in, 1, 100) == 0) {
                for (auto it = held.rbegin(); it != held.rend(); ++it) {
                    answerRead(*it);
                }
                held.clear();
            }
        }
        if (!readExactly(header, 4) || !readExactly(packet, get32(header, 0))) {
            return 0;
        }
        record(packet);
        if (mode == "stderr") {
            const std::string line = "log line\n";
            (void)::write(2, line.data(), line.size());
        }
        answer(packet, held);
    }
}
