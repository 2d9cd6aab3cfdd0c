// Events from a strand reach the GUI thread in batches: one queued call for all that came
// meanwhile, data joined, order kept, nothing after the delivery ends.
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
