/*
 * Checks message handles that share storage between copies and separate on the first write.
 * Sharing is observed through sharesStorageWith and through equal field addresses, independence by
 * writing to one handle and reading the other. Unknown fields, equality, hashing and merging
 * decodes are covered too, since each has to respect the shared storage.
 */
#include <gtest/gtest.h>

#include <protocol/shared_messages.h>

#include "wire_test_bytes.h"

namespace nerim {
namespace {

using test::bytes;

TEST(CowMessage, DefaultHandlesShareOneStorageUntilAWrite) {
    SharedAttachResponse a;
    SharedAttachResponse b;
    EXPECT_TRUE(a.sharesStorageWith(b));
    // The write gives a its own storage; b and later default handles stay on the common empty one,
    // which must remain unwritten.
    a.mutableFields().set_lease_id("lease");
    EXPECT_FALSE(a.sharesStorageWith(b));
    EXPECT_EQ(a->lease_id(), "lease");
    EXPECT_EQ(b->lease_id(), "");
    EXPECT_TRUE(SharedAttachResponse().sharesStorageWith(b));
}

TEST(CowMessage, CopiesAreIndependentValues) {
    v1::AttachResponse grant;
    // A megabyte of history makes the message one whose copying would be costly.
    grant.set_history(std::string(1 << 20, 'h'));
    grant.mutable_terminal()->set_id("t");
    SharedAttachResponse original(grant);
    SharedAttachResponse copy = original;
    EXPECT_TRUE(copy.sharesStorageWith(original));
    EXPECT_EQ(&copy->history(), &original->history()); // no field was copied
    // copy leaves the shared storage before the function runs, so the original does not see the
    // new lease.
    copy.modify([](v1::AttachResponse& fields) { fields.set_lease_id("mine"); });
    EXPECT_EQ(original->lease_id(), "");
    EXPECT_EQ(copy->lease_id(), "mine");
    // The original holds the only reference to its storage now and changes it in place.
    const v1::AttachResponse* storage = &original.fields();
    original.mutableFields().set_read_only(true);
    EXPECT_EQ(&original.fields(), storage);
    EXPECT_FALSE(copy->read_only());
}

TEST(CowMessage, UnknownFieldsLiveBesideTheStorage) {
    // 12 01 6C is field 2 with the one-byte string "l". F8 01 is the varint 248, meaning field 31
    // with wire type 0, which the message does not know; its value is 1.
    auto decoded = SharedAttachResponse::decode(bytes("12 01 6C F8 01 01"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->fields().lease_id(), "l");
    EXPECT_EQ(test::hex(decoded->unknownFields()), "F8 01 01");
    SharedAttachResponse copy = *decoded;
    // Clearing them needs no separation, as they belong to the handle and not to the storage.
    copy.mutableUnknownFields().clear();
    EXPECT_TRUE(copy.sharesStorageWith(*decoded));
    EXPECT_EQ(test::hex(decoded->unknownFields()), "F8 01 01");
    // Same storage, different unknown fields: not equal.
    EXPECT_FALSE(copy == *decoded);
    EXPECT_EQ(test::hex(decoded->encode()), "12 01 6C F8 01 01");
    EXPECT_EQ(test::hex(NerimMessageCodec::encode(decoded->toMessage())), "12 01 6C F8 01 01");
}

TEST(CowMessage, EqualitySkipsSharedStorageAndComparesSeparateOnes) {
    const std::string wire = bytes("0A 02 0A 00 12 01 6C 40 E8 07");
    auto first = SharedAttachResponse::decode(wire);
    auto second = SharedAttachResponse::decode(wire);
    ASSERT_TRUE(first && second);
    // Two decodes build two storages, so the equality below has to compare contents, and equal
    // values must hash alike.
    EXPECT_FALSE(first->sharesStorageWith(*second));
    EXPECT_TRUE(*first == *second);
    EXPECT_EQ(first->hash(), second->hash());
    SharedAttachResponse copy = *first;
    EXPECT_TRUE(copy == *first);
    copy.mutableFields().set_lease_ttl_ms(5);
    EXPECT_FALSE(copy == *first);
}

TEST(CowMessage, DecodingIntoACopyLeavesTheOtherUnchanged) {
    auto decoded = SharedAttachResponse::decode(bytes("12 01 6C"));
    ASSERT_TRUE(decoded);
    SharedAttachResponse copy = *decoded;
    // 18 01 sets field 3, read_only, to true. Merging keeps the lease already there.
    ASSERT_TRUE(copy.decodeMerging(bytes("18 01")));
    EXPECT_TRUE(copy->read_only());
    EXPECT_EQ(copy->lease_id(), "l");
    EXPECT_FALSE((*decoded)->read_only());
    // Malformed bytes change nothing.
    EXPECT_FALSE(copy.decodeMerging(bytes("12 05 6C")));
    EXPECT_TRUE(copy->read_only());
}

TEST(CowMessage, StatesCopyInConstantTime) {
    terminal::v2::State state;
    state.set_title("t");
    for (int i = 0; i < 100; ++i) {
        state.mutable_primary()->add_included_rows()->add_cells()->set_grapheme("x");
    }
    const SharedTerminalState shared(state);
    // The copy is what is checked.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const SharedTerminalState copy = shared;
    // The same address for the nested message shows that none of the hundred rows was copied.
    EXPECT_EQ(&copy->primary(), &shared->primary());
    EXPECT_TRUE(copy == shared);
}

} // namespace
} // namespace nerim
