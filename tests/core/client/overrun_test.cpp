// A server that sends faster than the consumer takes: the response sequence and the watch keep
// what they buffered, deliver it in order, and then end with their overrun error.

#include <thread>

#include "client_fixture.h"

namespace nerim {
namespace {

using testing::ClientFixture;

class Overruns : public ClientFixture {
protected:
    // A server whose watch sends `batches` batches, the n-th naming "/n", and then, when
    // `errorAfter` is set, its error.
    void startWatchServer(std::size_t batches, bool errorAfter) {
        test::NerimTestServerConfig config;
        std::vector<v1::FileChangesResponse> script(batches);
        for (std::size_t n = 0; n < batches; ++n) {
            auto* change = script[n].add_changes();
            change->set_path("/" + std::to_string(n));
            change->set_kind("modified");
        }
        config.scriptedWatchBatches = std::move(script);
        if (errorAfter) {
            v1::ErrorResponse error;
            error.set_code("watch_lost");
            error.set_message("too many changes");
            config.watchErrorAfterBatches = error;
        }
        startServer(std::move(config));
        connect();
    }

    // The watch stream closed on the server. A server that never finishes sees that only when
    // the client gives the stream up, which an overrun does once it has buffered the bound.
    bool waitForWatchStreamClosed() const {
        for (int i = 0; i < 500; ++i) {
            const auto record = server->quicRecord();
            if (record.stream_closed.size() >= 2 && record.stream_closed.back()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static v1::Request watchCommand() {
        v1::Request command;
        command.mutable_watch_files()->add_paths("/");
        return command;
    }
};

TEST_F(Overruns, AWatchDeliversWhatItBufferedThenItsEnd) {
    constexpr std::size_t bound = NerimClient::watchBatchBound;
    struct Case {
        const char* name;
        std::size_t batches;
        bool serverError;
        std::string end;
    };
    const Case cases[] = {
        {"a full buffer and the server's error", bound, true, "watch_lost: too many changes"},
        {"one batch over the bound", bound + 1, false,
         "unexpected Nerim message: file watch overran its buffer"},
        {"far over the bound", bound + 200, false,
         "unexpected Nerim message: file watch overran its buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startWatchServer(c.batches, c.serverError);
        auto batches = run([this]() { return client->watchFiles({"/"}, false); });
        ASSERT_TRUE(waitForWatchStreamClosed());
        for (std::size_t n = 0; n < bound; ++n) {
            auto batch = run([&batches]() { return batches.next(); });
            ASSERT_TRUE(batch) << n;
            ASSERT_EQ(batch->changes.size(), 1u);
            ASSERT_EQ(batch->changes[0].path, "/" + std::to_string(n));
        }
        EXPECT_EQ(errorText([&batches]() { return batches.next(); }), c.end);
        // The connection still serves requests.
        EXPECT_FALSE(run([this]() { return client->listWorkspaces(); }).empty());
        run([this]() { return client->disconnect(); });
        client.reset();
        server.reset();
    }
}

TEST_F(Overruns, AResponseSequenceDeliversItsBufferThenTheOverrun) {
    constexpr std::size_t bound = NerimClient::responseSequenceBound;
    startWatchServer(bound + 50, false);
    auto responses = run([this]() { return client->streamingRequest(watchCommand()); });
    ASSERT_TRUE(waitForWatchStreamClosed());
    for (std::size_t n = 0; n < bound; ++n) {
        auto response = run([&responses]() { return responses.next(); });
        ASSERT_TRUE(response) << n;
        ASSERT_EQ(response->file_changes().changes(0).path(), "/" + std::to_string(n));
    }
    try {
        run([&responses]() { return responses.next(); });
        ADD_FAILURE() << "the sequence went on past its bound";
    } catch (const NerimProtocolError& error) {
        EXPECT_EQ(error.kind(), NerimProtocolError::Kind::unexpectedMessage);
        EXPECT_EQ(std::string(error.what()),
                  "unexpected Nerim message: response sequence overran its buffer");
    }
}

} // namespace
} // namespace nerim
