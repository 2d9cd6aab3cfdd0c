#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <google/protobuf/arena.h>
#include <google/protobuf/message.h>

#include <protocol/message_arena.h>
#include <protocol/message_codec.h>
#include <protocol/message_equality.h>

namespace nerim {

// A message whose declared fields live in one storage object that copies share until one of
// them changes a field: copying costs one reference and a copy of the unknown-field bytes,
// whatever the fields hold. The unknown fields live in the handle itself, so changing them
// never copies the storage.
//
// A handle is used by one thread at a time; copies may go to other threads, since a change
// never alters a storage object another handle can still see.
template <class Message>
class CowMessage {
    static_assert(std::is_base_of_v<google::protobuf::Message, Message>);

public:
    // Every default handle of a type shares one storage object, made on first use and never
    // written.
    CowMessage() : storage_(defaultStorage()) {}

    // Takes the message's fields into a storage object of their own; its top-level unknown
    // fields move into the handle.
    explicit CowMessage(Message message)
        : CowMessage(std::make_shared<Message>(std::move(message))) {}

    // Decodes a fresh handle, or nothing when the bytes are malformed. The fields live in an
    // arena owned together with them: one allocation per block instead of one per submessage,
    // and freeing the last handle frees the whole tree at once.
    [[nodiscard]] static std::optional<CowMessage> decode(std::string_view bytes) {
        bool decoded = false;
        auto handle = buildOnArena(bytes.size(), [&](Message& message) {
            decoded = NerimMessageCodec::decodeInto(message, bytes);
        });
        if (!decoded) {
            return std::nullopt;
        }
        return handle;
    }

    // A fresh handle whose fields `fill` writes, in an arena owned together with them.
    template <class Fill>
    [[nodiscard]] static CowMessage buildOnArena(Fill&& fill) {
        return buildOnArena(0, std::forward<Fill>(fill));
    }

    // Merges further bytes into this value by the wire merge rules, or changes nothing and gives
    // false when they are malformed. Other handles that shared the storage keep their values.
    [[nodiscard]] bool decodeMerging(std::string_view bytes) {
        std::string joined = encode();
        joined.append(bytes);
        auto merged = decode(joined);
        if (!merged) {
            return false;
        }
        *this = std::move(*merged);
        return true;
    }

    // Fields are read through the shared storage, never copied.
    const Message& fields() const noexcept { return *storage_; }
    const Message* operator->() const noexcept { return storage_.get(); }
    const Message& operator*() const noexcept { return *storage_; }

    // The fields for writing: the storage is first made this handle's own when anything else
    // refers to it. The reference is valid until this handle is next copied, assigned or
    // destroyed.
    Message& mutableFields() {
        if (storage_.use_count() > 1) {
            storage_ = std::make_shared<Message>(*storage_);
        }
        return *storage_;
    }

    // In-place change of the fields; the storage is this handle's own afterwards.
    template <class Change>
    decltype(auto) modify(Change&& change) {
        return std::invoke(std::forward<Change>(change), mutableFields());
    }

    const std::string& unknownFields() const noexcept { return unknownFields_; }
    // Must stay well-formed field bytes (tag and value), as decoding keeps them.
    std::string& mutableUnknownFields() noexcept { return unknownFields_; }

    // A pointer to a part of the fields that keeps their storage alive; while it exists no
    // handle writes into that storage (a change copies it first).
    template <class Part>
    std::shared_ptr<const Part> sharePart(const Part& part) const {
        return std::shared_ptr<const Part>(storage_, &part);
    }

    // The storage's identity, for telling which shared parts still keep it alive.
    std::weak_ptr<const void> storageOwner() const noexcept { return storage_; }

    bool sharesStorageWith(const CowMessage& other) const noexcept {
        return storage_ == other.storage_;
    }

    // A plain message with the fields and the unknown fields, for callers that need one.
    [[nodiscard]] Message toMessage() const {
        Message copy = *storage_;
        if (!unknownFields_.empty()) {
            (void)NerimMessageCodec::setUnknownFieldBytes(copy, unknownFields_);
        }
        return copy;
    }

    // The wire form: the declared fields, then the unknown fields.
    [[nodiscard]] std::string encode() const {
        std::string out = NerimMessageCodec::encode(*storage_);
        out.append(unknownFields_);
        return out;
    }

    friend bool operator==(const CowMessage& a, const CowMessage& b) {
        // One storage object needs no field comparison.
        if (a.storage_ != b.storage_ && !messagesEqual(*a.storage_, *b.storage_)) {
            return false;
        }
        return a.unknownFields_ == b.unknownFields_;
    }

    std::size_t hash() const {
        const std::size_t fieldsHash = messageHash(*storage_);
        if (unknownFields_.empty()) {
            return fieldsHash;
        }
        return fieldsHash ^ (std::hash<std::string>{}(unknownFields_) + 0x9e3779b97f4a7c15ULL +
                             (fieldsHash << 6) + (fieldsHash >> 2));
    }

private:
    // An arena and the message on it, freed together when the last handle lets go.
    struct ArenaStorage {
        explicit ArenaStorage(std::size_t encodedBytes)
            : arena(messageArenaOptions(encodedBytes)) {}
        google::protobuf::Arena arena;
    };

    template <class Fill>
    static CowMessage buildOnArena(std::size_t encodedBytes, Fill&& fill) {
        auto holder = std::make_shared<ArenaStorage>(encodedBytes);
        Message* message = google::protobuf::Arena::CreateMessage<Message>(&holder->arena);
        std::invoke(std::forward<Fill>(fill), *message);
        return CowMessage(std::shared_ptr<Message>(std::move(holder), message));
    }

    // Takes storage that no other handle sees; its top-level unknown fields move into the
    // handle.
    explicit CowMessage(std::shared_ptr<Message> storage) : storage_(std::move(storage)) {
        unknownFields_ = NerimMessageCodec::unknownFieldBytes(*storage_);
        if (!unknownFields_.empty()) {
            storage_->GetReflection()->MutableUnknownFields(storage_.get())->Clear();
        }
    }

    static const std::shared_ptr<Message>& defaultStorage() {
        // Thread-safe one-time construction; the extra reference it keeps means no handle ever
        // writes into it.
        static const std::shared_ptr<Message> storage = std::make_shared<Message>();
        return storage;
    }

    std::shared_ptr<Message> storage_;
    std::string unknownFields_;
};

template <class Message>
std::size_t messageHash(const CowMessage<Message>& message) {
    return message.hash();
}

template <class Message>
bool messagesEqual(const CowMessage<Message>& a, const CowMessage<Message>& b) {
    return a == b;
}

} // namespace nerim

template <class Message> // NOLINTNEXTLINE(bugprone-std-namespace-modification): our own type
struct std::hash<nerim::CowMessage<Message>> {
    std::size_t operator()(const nerim::CowMessage<Message>& message) const {
        return message.hash();
    }
};
