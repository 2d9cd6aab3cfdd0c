/* The Nerim QUIC client library: QUIC connections, bidirectional streams and
 * datagrams on the library's own runtime threads.
 *
 * Every asynchronous call reports exactly once through its callback: at once on
 * the calling thread when the call is refused, otherwise later on one of the
 * library's two worker threads, possibly before the call has returned. A worker
 * runs the I/O of its connections too, so a callback must not block; it may call
 * any function of this interface. A call given a null callback does nothing.
 * Bytes and texts handed to a callback belong to the library and are valid only
 * until the callback returns; texts are UTF-8 without a terminating zero. With
 * length 0 the data pointer is a placeholder that must not be read. */
#ifndef NERIM_QUIC_H
#define NERIM_QUIC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    NERIM_QUIC_OK = 0,            /* success */
    NERIM_QUIC_END_OF_STREAM = 1, /* the peer finished and every byte was delivered */
    NERIM_QUIC_INVALID = -1,      /* invalid argument */
    NERIM_QUIC_UNKNOWN = -2,      /* unknown id, closed, or cancelled */
    NERIM_QUIC_NOT_READY = -3,    /* not accepted yet (or handshake not complete) */
    NERIM_QUIC_FAILED = -4,       /* the QUIC layer or the network failed: data is the text */
    NERIM_QUIC_LIMIT = -5,        /* a limit is reached, or the resource is busy */
    NERIM_QUIC_DEADLINE = -6,     /* the connect deadline passed */
    NERIM_QUIC_REFUSED = -7       /* the connect failed and the host's port answered port
                                     unreachable: nothing listens there */
};

/* context: the caller's, unchanged; code: a result code; value: a connection id,
 * a stream id or a byte count (0 when none); data/length: payload or text. */
typedef void (*NerimQuicCallback)(void* context, int32_t code, uint64_t value, const uint8_t* data,
                                  size_t length);

/* Resolves host, dials it and hands the server's leaf certificate (DER) back with
 * the connection id. Nothing is trusted until nerim_quic_accept. Returns the
 * connection id, or 0 when refused. host and server_name: 1 to 1024 bytes of
 * UTF-8 without zero bytes; alpn: 1 to 255 bytes. All are copied. */
uint64_t nerim_quic_connect(const uint8_t* host, size_t host_length, uint16_t port,
                            const uint8_t* server_name, size_t server_name_length,
                            const uint8_t* alpn, size_t alpn_length, void* context,
                            NerimQuicCallback callback);

/* Keeps (accept true) or closes (false) a connected connection: 0, -2, -3. */
int32_t nerim_quic_accept(uint64_t connection_id, bool accept);

/* True once the host's port answered the connect of this id with port unreachable (nothing
 * listens there); the connect goes on until its deadline, as a server may still come up. */
bool nerim_quic_port_refused(uint64_t connection_id);

/* Closes the connection and every stream of it; unknown ids are ignored. */
void nerim_quic_close(uint64_t connection_id);

/* Opens a bidirectional stream; the stream id arrives with the result. Returns a
 * pending-open id for nerim_quic_cancel_open, or 0 when refused. */
uint64_t nerim_quic_open_stream(uint64_t connection_id, void* context, NerimQuicCallback callback);

/* Abandons an open that is still waiting; unknown ids are ignored. */
void nerim_quic_cancel_open(uint64_t pending_open_id);

/* Send priority 20, 10 or -10 (higher is sent first): 0, -1, -2, -3, -5. */
int32_t nerim_quic_set_priority(uint64_t stream_id, int32_t priority);

/* Reads 1 to max_size (at most 65,536) bytes: code 0 with the bytes, or 1 at the end. */
void nerim_quic_read(uint64_t stream_id, size_t max_size, void* context,
                     NerimQuicCallback callback);

/* Writes all of 0 to 65,536 bytes (copied before the call returns). */
void nerim_quic_write(uint64_t stream_id, const uint8_t* data, size_t length, void* context,
                      NerimQuicCallback callback);

/* Finishes the send side of the stream. */
void nerim_quic_finish(uint64_t stream_id, void* context, NerimQuicCallback callback);

/* Ends the stream: the caller releases every stream it opened exactly once. Data
 * already written is given a bounded time to be acknowledged before the reset. */
void nerim_quic_release_stream(uint64_t stream_id);

/* Receives the next datagram; one receive may be in flight per connection. */
void nerim_quic_receive_datagram(uint64_t connection_id, void* context, NerimQuicCallback callback);

/* Queues a datagram of 0 to 65,535 bytes (copied); the oldest queued ones are
 * dropped when the send queue is full. */
void nerim_quic_send_datagram(uint64_t connection_id, const uint8_t* data, size_t length,
                              void* context, NerimQuicCallback callback);

/* The largest datagram payload the connection can send now, or 0. */
size_t nerim_quic_max_datagram_size(uint64_t connection_id);

#ifdef __cplusplus
}
#endif

#endif /* NERIM_QUIC_H */
