/*
 * Checks that a callback registered with observe runs on willChange only while its subscription is
 * held, through replacement, move and reset.
 */
#include <gtest/gtest.h>

#include <ui/model/nerim_observers.h>

namespace nerim {
namespace {

TEST(NerimObservers, ReplacingOrDroppingASubscriptionEndsIt) {
    NerimObservers observers;
    int first = 0;
    int second = 0;
    auto subscription = observers.observe([&] { ++first; });
    observers.willChange();
    subscription = observers.observe([&] { ++second; });
    observers.willChange();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    NerimObservers::Subscription moved = std::move(subscription);
    // The moved-to handle now owns the callback, so emptying the source must not end it.
    subscription = {};
    observers.willChange();
    EXPECT_EQ(second, 2);
    moved = {};
    observers.willChange();
    EXPECT_EQ(second, 2);
}

} // namespace
} // namespace nerim
