#include <cstdint>
#include <new>

#include <sys/mman.h>

#include <protocol/message_arena.h>

namespace nerim {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;
// Decoded, such a message fills at least one huge page.
constexpr std::size_t largeEncodedBytes = std::size_t{256} << 10;

std::size_t wholeHugePages(std::size_t size) {
    return (size + hugePage - 1) / hugePage * hugePage;
}

void* allocateHugeBlock(std::size_t size) {
    // One huge page more than needed, so that an aligned start can be cut out of it.
    const std::size_t length = wholeHugePages(size);
    void* mapped = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    char* const start = static_cast<char*>(mapped);
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(start) % hugePage;
    const std::size_t head = misalignment == 0 ? 0 : hugePage - misalignment;
    char* const block = start + head;
    if (head > 0) {
        ::munmap(start, head);
    }
    if (const std::size_t tail = hugePage - head; tail > 0) {
        ::munmap(block + length, tail);
    }
    // Advice only: without huge pages the block works the same.
    (void)::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void freeHugeBlock(void* block, std::size_t size) {
    ::munmap(block, wholeHugePages(size));
}

} // namespace

google::protobuf::ArenaOptions messageArenaOptions(std::size_t encodedBytes) {
    google::protobuf::ArenaOptions options;
    if (encodedBytes < largeEncodedBytes) {
        options.max_block_size = std::size_t{64} << 10;
        return options;
    }
    options.start_block_size = hugePage;
    options.max_block_size = hugePage;
    options.block_alloc = &allocateHugeBlock;
    options.block_dealloc = &freeHugeBlock;
    return options;
}

} // namespace nerim
