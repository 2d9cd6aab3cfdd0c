// Events from a strand reach the GUI thread in batches: one queued call for all that came
// meanwhile, data joined, order kept, nothing after the delivery ends; after a burst the next
// call waits for its window, a lone echo does not.
#include <chrono>
#include <thread>

#include <ui/serial/nerim_serial_event_delivery.h>

#include "serial_fixture.h"

namespace nerim::test {
namespace {

using Event = NerimSerialConnectionEvent;
using SerialEventDelivery = SerialFixture;

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST_F(SerialEventDelivery, OneCallCarriesEverythingJoinedInOrder) {
    std::vector<Event> received;
    NerimSerialEventDelivery delivery(*gui_, [&](Event event) { received.push_back(event); });
    auto sink = delivery.sink();
    // All appended from another thread before the GUI thread looks.
    std::thread producer([&] {
        sink.append(Event::opened());
        for (std::string_view part : {"ab", "c", "d"}) {
            sink.append(Event::data(bytes(part)));
        }
        sink.append(Event::failed("write failed"));
        sink.append(Event::data(bytes("e")));
        sink.append(Event::closed());
    });
    producer.join();
    ASSERT_TRUE(waitFor([&] { return received.size() == 5; }));
    EXPECT_EQ(received, (std::vector<Event>{Event::opened(), Event::data(bytes("abcd")),
                                            Event::failed("write failed"), Event::data(bytes("e")),
                                            Event::closed()}));
    EXPECT_EQ(delivery.deliveries(), 1u);
}

TEST_F(SerialEventDelivery, ABurstGathersTheReadsOfItsWindowAndALoneEchoGoesAtOnce) {
    using namespace std::chrono_literals;
    std::vector<Event> received;
    // A long window: the test's own steps take far less, even on a loaded machine.
    NerimSerialEventDelivery delivery(
        *gui_, [&](Event event) { received.push_back(event); }, 5s);
    auto sink = delivery.sink();
    // Well inside the window's length: a quiet line's echo is not held back.
    constexpr int promptly = 4000;
    sink.append(Event::data(bytes("k")));
    ASSERT_TRUE(waitFor([&] { return received.size() == 1; }, promptly));

    sink.append(Event::data(std::vector<std::uint8_t>(NerimSerialEventDelivery::burstBytes, 'b')));
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }, promptly));
    EXPECT_EQ(delivery.deliveries(), 2u);
    // The rest of the burst, read by read, while the GUI thread turns its loop.
    std::string expected;
    for (int read = 0; read < 20; ++read) {
        const std::string part = "r" + std::to_string(read);
        expected += part;
        std::thread([&] { sink.append(Event::data(bytes(part))); }).join();
        QTest::qWait(2);
    }
    std::thread([&] { sink.append(Event::failed("read failed")); }).join();
    QTest::qWait(30);
    EXPECT_EQ(received.size(), 2u) << "reads within the window were delivered one by one";

    ASSERT_TRUE(waitFor([&] { return received.size() == 4; }));
    EXPECT_EQ(received[2], Event::data(bytes(expected)));
    EXPECT_EQ(received[3], Event::failed("read failed"));
    EXPECT_EQ(delivery.deliveries(), 3u);

    // That window carried little: the line is quiet again and an echo goes at once.
    sink.append(Event::data(bytes("z")));
    ASSERT_TRUE(waitFor([&] { return received.size() == 5; }, promptly));
    EXPECT_EQ(delivery.deliveries(), 4u);
}

TEST_F(SerialEventDelivery, NothingArrivesOnceTheDeliveryIsGone) {
    int received = 0;
    std::optional<NerimSerialEventDelivery::Sink> sink;
    {
        NerimSerialEventDelivery delivery(*gui_, [&](Event) { ++received; });
        sink = delivery.sink();
        sink->append(Event::opened());
    }
    sink->append(Event::closed());
    // A delivery of our own after both: the queue has run past them.
    bool later = false;
    NerimSerialEventDelivery probe(*gui_, [&](Event) { later = true; });
    probe.sink().append(Event::opened());
    ASSERT_TRUE(waitFor([&] { return later; }));
    EXPECT_EQ(received, 0);
}

} // namespace
} // namespace nerim::test
