/*
 * Builds viewport updates as protobuf datagrams and cuts them into fragments, with optional faults
 * for tests. viewportDatagram compares two states row by row and packs the changed rows with the
 * target's metadata. fragmentDatagram takes such a payload, serializes and perhaps compresses it,
 * and spreads the bytes over outer datagrams that share one transfer ID. Faults are applied last,
 * to an otherwise correct result. Requests that cannot be met throw std::logic_error.
 */
#include <algorithm>
#include <stdexcept>

#include <zstd.h>

#include <protocol/sha256.h>
#include <support/nerim_streaming_datagrams.h>

namespace nerim::test {

namespace {

namespace v2 = terminal::v2;

// Fixed-width output keeps the hash input in fragmentDatagram unambiguous: 258 is appended as 00
// 00 01 02.
void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

std::string compressed(const std::string& raw) {
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    // ZSTD_compress reports errors through the same return value as the size, so it must be tested
    // before it is used to shrink the buffer.
    const std::size_t size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
    if (ZSTD_isError(size) != 0) {
        throw std::logic_error("viewport payload does not compress");
    }
    out.resize(size);
    return out;
}

// One whole-row patch per row that differs between the two screens.
void addPatches(const v2::Screen& base, const v2::Screen& target,
                google::protobuf::RepeatedPtrField<v1::TerminalViewportRowPatch>& patches) {
    // Rows are paired by position, so both screens need the same number of them.
    if (base.included_rows_size() != target.included_rows_size()) {
        throw std::logic_error("viewport states of different row counts");
    }
    for (int i = 0; i < target.included_rows_size(); ++i) {
        const v2::Row& from = base.included_rows(i);
        const v2::Row& to = target.included_rows(i);
        // Compares the serialized rows, so a change in row metadata alone also produces a patch.
        if (from.SerializeAsString() == to.SerializeAsString()) {
            continue;
        }
        auto* patch = patches.Add();
        patch->set_index(static_cast<std::uint32_t>(i));
        patch->set_base_index(static_cast<std::uint32_t>(i));
        *patch->mutable_metadata() = to;
        // The cells travel in the patch's own field, so they are taken out of the metadata copy to
        // avoid sending them twice.
        patch->mutable_metadata()->clear_cells();
        patch->set_cell_start(0);
        // Every base cell is deleted from column 0 and all target cells are put in. A row going
        // from 5 cells to 3 has start 0, delete count 5 and 3 new cells.
        patch->set_delete_count(static_cast<std::uint32_t>(from.cells_size()));
        *patch->mutable_cells() = to.cells();
    }
}

} // namespace

v1::TerminalViewportDatagram viewportDatagram(const std::string& terminalID,
                                              const std::string& attachmentID,
                                              const v2::State& base, const v2::State& target,
                                              DatagramFault fault) {
    // The strict generation order also ensures that target.generation() - 1 cannot wrap below zero
    // in the fault branch further down.
    if (base.epoch() != target.epoch() || base.generation() >= target.generation() ||
        base.rows() != target.rows() || base.cols() != target.cols()) {
        throw std::logic_error("viewport update needs an older state of the same epoch and size");
    }
    v1::TerminalViewportDatagram datagram;
    datagram.set_terminal_id(terminalID);
    datagram.set_attachment_id(attachmentID);
    datagram.set_sparse_rows(true);
    auto* diff = datagram.mutable_diff();
    diff->set_epoch(base.epoch());
    diff->set_base_generation(base.generation());
    diff->set_target_generation(target.generation());
    auto* metadata = diff->mutable_target_metadata();
    *metadata = target;
    // The rows are removed from the copy because the patches carry what changed in them.
    metadata->mutable_primary()->clear_included_rows();
    metadata->mutable_alternate()->clear_included_rows();
    addPatches(base.primary(), target.primary(), *datagram.mutable_primary_patches());
    addPatches(base.alternate(), target.alternate(), *datagram.mutable_alternate_patches());
    switch (fault) {
    case DatagramFault::none:
        break;
    case DatagramFault::wrongEpoch: {
        std::string other = base.epoch();
        // Flipping every bit keeps the epoch's length, and setting it in both places keeps the
        // datagram consistent with itself.
        for (char& byte : other) {
            byte = static_cast<char>(~byte);
        }
        diff->set_epoch(other);
        metadata->set_epoch(other);
        break;
    }
    case DatagramFault::missingBaseGeneration:
        // The claimed base must lie strictly between the two states. With base 4 and target 6 it
        // becomes 5; with base 4 and target 5 there is no such number, so it throws.
        if (target.generation() - 1 <= base.generation()) {
            throw std::logic_error("no generation between base and target to be missing");
        }
        diff->set_base_generation(target.generation() - 1);
        break;
    }
    return datagram;
}

std::vector<v1::TerminalViewportDatagram>
fragmentDatagram(const v1::TerminalViewportDatagram& payload, const FragmentPlan& plan) {
    const std::string raw = payload.SerializeAsString();
    const bool zstd = plan.encoding == v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_ZSTD;
    const std::string encoded = zstd ? compressed(raw) : raw;
    std::uint32_t count = plan.count;
    if (count == 0) {
        // A count of 0 means the number follows from the fragment size, rounded up: 2500 bytes at
        // 1000 each give (2500 + 999) / 1000 = 3. A size of 0 is taken as 1 to avoid dividing by
        // zero.
        const std::size_t each = std::max<std::size_t>(plan.fragmentBytes, 1);
        count = static_cast<std::uint32_t>((encoded.size() + each - 1) / each);
    }
    // Requiring at least one encoded byte per fragment rules out empty fragments.
    if (count < 1 || count > 128 || encoded.size() < count) {
        throw std::logic_error("viewport transfer cannot be cut into that many fragments");
    }
    // The digest covers the payload before compression, so it can be compared only after decoding.
    const std::string digest = sha256(raw);
    // The ID is derived from the content and the way it is cut, so the same bytes split into
    // another count get another ID. The order of the appended parts is part of the result.
    std::string identityInput(viewportTransferLabel);
    identityInput.append(digest);
    appendBigEndian(identityInput, static_cast<std::uint32_t>(plan.encoding));
    appendBigEndian(identityInput, static_cast<std::uint32_t>(encoded.size()));
    appendBigEndian(identityInput, static_cast<std::uint32_t>(raw.size()));
    appendBigEndian(identityInput, count);
    const std::string transferID = sha256(identityInput).substr(0, 16);

    std::vector<v1::TerminalViewportDatagram> fragments;
    const std::uint64_t total = encoded.size();
    for (std::uint32_t index = 0; index < count; ++index) {
        // Each upper bound is the next lower bound, so the pieces join without gaps and differ by
        // at most one byte. Ten bytes in three parts give 0-3, 3-6 and 6-10. The products are
        // 64-bit and cannot overflow.
        const std::uint64_t lower = index * total / count;
        const std::uint64_t upper = (index + std::uint64_t{1}) * total / count;
        v1::TerminalViewportDatagram outer;
        outer.set_terminal_id(payload.terminal_id());
        outer.set_attachment_id(payload.attachment_id());
        auto* fragment = outer.mutable_fragment();
        fragment->set_epoch(payload.diff().epoch());
        fragment->set_base_generation(payload.diff().base_generation());
        fragment->set_target_generation(payload.diff().target_generation());
        fragment->set_transfer_id(transferID);
        fragment->set_index(index);
        fragment->set_count(count);
        fragment->set_total_encoded(static_cast<std::uint32_t>(total));
        fragment->set_raw_length(static_cast<std::uint32_t>(raw.size()));
        fragment->set_encoding(plan.encoding);
        fragment->set_sha256(digest);
        fragment->set_data(encoded.substr(lower, upper - lower));
        fragments.push_back(std::move(outer));
    }
    switch (plan.fault) {
    case FragmentFault::none:
        break;
    case FragmentFault::outOfOrder:
        std::reverse(fragments.begin(), fragments.end());
        break;
    case FragmentFault::incomplete:
        // The remaining fragments still announce the full count. A transfer of one fragment
        // becomes an empty list.
        fragments.pop_back();
        break;
    }
    return fragments;
}

} // namespace nerim::test
