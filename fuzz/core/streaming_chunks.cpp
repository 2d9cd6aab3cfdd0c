// Feeds a script of chunks and viewport fragments to the three chunk assemblers and to fragment
// reassembly, as a server's attach stream and datagram flow would. The input is a sequence of
// records: one kind byte, a two-byte big-endian length, then that many bytes of the message
// (kind % 4: 0 state chunk, 1 diff chunk, 2 history page chunk, 3 viewport datagram).
// Checked: only the documented errors come out; a failed chunk check leaves an assembler as it
// was and a failed completion leaves it idle; a fragment that parses lies inside its transfer;
// a reassembled payload repeats its transfer's header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <core/streaming/terminal_state_chunk_assembler.h>
#include <core/streaming/terminal_state_chunk_error.h>
#include <core/streaming/terminal_viewport_fragments.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/payload_compressor.h>
#include <protocol/terminal_state_v2_validation_error.h>

namespace {

using namespace nerim;
namespace fragments = NerimTerminalViewportFragments;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Runs one accept and checks the assembler's bookkeeping around it.
template <class Assembler, class Chunk>
void feed(Assembler& assembler, const Chunk& chunk) {
    const bool wasIdle = assembler.isIdle();
    const std::uint32_t expected = assembler.expectedIndex();
    try {
        const auto result = assembler.accept(chunk);
        if (result) {
            check(assembler.isIdle());
        } else {
            check(!assembler.isIdle());
            check(assembler.expectedIndex() == (wasIdle ? 1 : expected + 1));
        }
    } catch (const NerimTerminalStateChunkError&) {
        const bool unchanged =
            assembler.isIdle() == wasIdle && assembler.expectedIndex() == expected;
        check(unchanged || assembler.isIdle());
    } catch (const NerimPayloadCompressionError&) {
        check(assembler.isIdle());
    } catch (const NerimTerminalPayloadDecodingError&) {
        check(assembler.isIdle());
    } catch (const NerimTerminalStateV2ValidationError&) {
        check(assembler.isIdle());
    }
    if (assembler.isIdle()) {
        check(assembler.expectedIndex() == 0);
    }
}

// Collects fragments by transfer header, as the router's slot does, and reassembles each
// transfer once it is complete.
class FragmentCollector {
public:
    void feed(const v1::TerminalViewportDatagram& datagram) {
        auto fragment = fragments::parseFragment(datagram);
        if (!fragment) {
            return;
        }
        const auto& metadata = fragment->metadata;
        check(fragment->index >= 0 && fragment->index < metadata.count);
        check(fragment->lower <= fragment->upper && fragment->upper <= metadata.encodedLength);
        check(static_cast<std::int64_t>(fragment->data.size()) ==
              fragment->upper - fragment->lower);
        const std::string key = datagram.fragment().transfer_id() + metadata.epoch;
        auto found = assemblies_.find(key);
        if (found == assemblies_.end() || !(found->second->metadata() == metadata)) {
            if (assemblies_.size() > 16) {
                assemblies_.clear();
            }
            found = assemblies_
                        .insert_or_assign(key, std::make_unique<fragments::Assembly>(
                                                   metadata, ContinuousInstant()))
                        .first;
        }
        fragments::Assembly& assembly = *found->second;
        const auto before = assembly.received();
        if (!assembly.insert(*fragment)) {
            check(assembly.received() == before);
            assemblies_.erase(found);
            return;
        }
        check(assembly.received() == before || assembly.received() == before + 1);
        check(assembly.received() <= metadata.count);
        if (!assembly.isComplete()) {
            return;
        }
        try {
            const auto payload = assembly.assemble();
            check(payload.has_diff() && !payload.has_fragment());
            check(payload.terminal_id() == metadata.terminalID &&
                  payload.attachment_id() == metadata.attachmentID);
            check(payload.diff().epoch() == metadata.epoch &&
                  payload.diff().base_generation() == metadata.base &&
                  payload.diff().target_generation() == metadata.target);
        } catch (const NerimProtocolError& error) {
            check(error.kind() == NerimProtocolError::Kind::unexpectedMessage);
        } catch (const NerimPayloadCompressionError&) {
        } catch (const NerimTerminalPayloadDecodingError&) {
        }
        assemblies_.erase(found);
    }

private:
    std::map<std::string, std::unique_ptr<fragments::Assembly>> assemblies_;
};

template <class Message>
bool parse(Message& message, std::string_view bytes) {
    return message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NerimTerminalStateChunkAssembler states;
    NerimTerminalStateDiffChunkAssembler diffs;
    NerimTerminalHistoryPageChunkAssembler pages;
    FragmentCollector collector;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t kind = data[at] % 4;
        const std::size_t length = (std::size_t{data[at + 1]} << 8) | data[at + 2];
        at += 3;
        if (length > size - at) {
            break;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(data + at), length);
        at += length;
        if (kind == 0) {
            v1::TerminalStateChunk chunk;
            if (parse(chunk, bytes)) {
                feed(states, chunk);
            }
        } else if (kind == 1) {
            v1::TerminalStateDiffChunk chunk;
            if (parse(chunk, bytes)) {
                feed(diffs, chunk);
            }
        } else if (kind == 2) {
            v1::HistoryPageChunk chunk;
            if (parse(chunk, bytes)) {
                feed(pages, chunk);
            }
        } else {
            v1::TerminalViewportDatagram datagram;
            if (parse(datagram, bytes)) {
                collector.feed(datagram);
            }
        }
    }
    return 0;
}
