// Name lookup and staggered dialling. The lookups that must return addresses
// this machine's resolver does not give (an IPv6 first answer for a name, or a
// lookup that hangs) come from the library's test lookup; the dialling itself
// is real UDP on loopback.

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quic_test_support.h"

namespace nerim::quic::test {
namespace {

using nerim::test::QuicTestServer;
using Clock = std::chrono::steady_clock;

// A UDP socket that never answers and notes when its first packet came.
class SilentListener {
public:
    // The bind result is kept for bound() rather than reported here, so a test asserts it before
    // it relies on the listener. The thread starts last, once fd_ and bound_ are set, and waits in
    // recv for a single packet.
    SilentListener(int family, const char* address, std::uint16_t port) {
        fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            inet_pton(AF_INET, address, &in->sin_addr);
            length = sizeof(sockaddr_in);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            inet_pton(AF_INET6, address, &in6->sin6_addr);
            length = sizeof(sockaddr_in6);
        }
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0;
        thread_ = std::thread([this] {
            char buffer[2048];
            if (::recv(fd_, buffer, sizeof buffer, 0) >= 0) {
                std::lock_guard lock(mutex_);
                first_ = Clock::now();
            }
        });
    }
    // The shutdown wakes a recv that is still blocked; without it the join would hang whenever no
    // packet had come. The descriptor is closed after the join, so the thread cannot be left
    // reading from a number that has been reused.
    ~SilentListener() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Locked because the listener's thread writes the time while the test thread asks for it.
    // Empty means that no packet has arrived so far.
    std::optional<Clock::time_point> first_packet() {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    std::mutex mutex_;
    std::optional<Clock::time_point> first_;
    std::thread thread_;
};

// Waits for the connect's result and hands it back unaccepted. On success the value is a raw
// connection id, which the caller closes with nerim_quic_close.
QuicResult connect_host(std::string_view host, std::uint16_t port) {
    Expected done;
    QuicConnection::connect(host, port, "localhost", "nerim/1", done.handler());
    return done.get();
}

TEST(QuicDialling, LocalhostConnectsThroughTheSystemResolver) {
    QuicTestServer server;
    auto result = connect_host("localhost", server.port());
    EXPECT_EQ(result.code, 0) << result.text();
    nerim_quic_close(result.value);
}

TEST(QuicDialling, AnIpv4OnlyServerIsReachedByTheStaggeredSecondAttempt) {
    ScopedTimeScale scale(0.2); // attempts 50 ms apart, deadline 2 s
    QuicTestServer server;
    ScopedLookup lookup([](const std::string& host) {
        // The IPv6 address comes first, so the attempt that must fail to get an answer is the one
        // that starts first.
        return host == "dual.nerim.test" ? std::vector<std::string>{"::1", "127.0.0.1"}
                                         : std::vector<std::string>{};
    });
    // Takes the server's port number on ::1, since both candidates are dialled with the same port.
    // It swallows the first attempt's packets, so that attempt neither succeeds nor is refused by
    // the kernel.
    SilentListener ipv6(AF_INET6, "::1", server.port());
    ASSERT_TRUE(ipv6.bound());
    auto started = Clock::now();
    auto result = connect_host("dual.nerim.test", server.port());
    auto elapsed = Clock::now() - started;
    EXPECT_EQ(result.code, 0) << result.text();
    EXPECT_TRUE(ipv6.first_packet().has_value());
    EXPECT_GE(elapsed, 45ms);
    EXPECT_EQ(server.record().connections, 1u);
    nerim_quic_close(result.value);
}

TEST(QuicDialling, CandidatesAlternateFamiliesAndSlowAttemptsAreAbandoned) {
    ScopedTimeScale scale(0.05); // 250 ms -> 12.5 ms, 2 s -> 100 ms, deadline 500 ms
    QuicTestServer server;
    ScopedLookup lookup([](const std::string& host) {
        if (host != "many.nerim.test") {
            return std::vector<std::string>{};
        }
        // The address that answers stands last, behind one silent IPv6 address, given twice, and
        // two silent IPv4 ones. The connect therefore has to get past the silent peers to succeed.
        return std::vector<std::string>{"::1", "::1", "127.0.0.2", "127.0.0.3", "127.0.0.1"};
    });
    SilentListener first(AF_INET6, "::1", server.port());
    SilentListener second(AF_INET, "127.0.0.2", server.port());
    SilentListener third(AF_INET, "127.0.0.3", server.port());
    ASSERT_TRUE(first.bound() && second.bound() && third.bound());
    auto started = Clock::now();
    auto result = connect_host("many.nerim.test", server.port());
    // An assertion rather than an expectation, because the packet times below tell nothing about
    // the dialling order if the connect itself failed.
    ASSERT_EQ(result.code, 0) << result.text();
    auto a = first.first_packet();
    auto b = second.first_packet();
    auto c = third.first_packet();
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(*a, *b);
    EXPECT_LT(*b, *c);
    // The second attempt starts one stagger (12.5 ms) after the first; when the first attempt's
    // packet leaves is up to the scheduler, so only the start times bound the gaps.
    EXPECT_GE(*b - started, 12ms);
    // A slow attempt is given up after 2 s * 0.05 = 100 ms, and the bound allows 10 ms less. Were
    // a third attempt allowed beside the first two, it could start after two staggers, at about 25
    // ms.
    EXPECT_GE(*c - started, 90ms); // the third waits for the first to be abandoned
    EXPECT_EQ(server.record().connections, 1u);
    nerim_quic_close(result.value);
}

TEST(QuicDialling, ALookupWithNoAddressFails) {
    // The name in the connect ends in .invalid, which is reserved never to resolve, so a real
    // resolver would have no address for it either.
    ScopedLookup lookup([](const std::string&) { return std::vector<std::string>{}; });
    auto result = connect_host("no-such-host.invalid", 4433);
    EXPECT_EQ(result.code, NERIM_QUIC_FAILED);
    EXPECT_FALSE(result.text().empty());
}

// Lookups that hang until released, to hold the four lookup slots.
class HangingLookups {
public:
    // Names starting with "hang-" block here until release(), and then resolve to loopback so that
    // their connects can finish. Once released_ is set it stays set, so a later lookup passes
    // straight through.
    HangingLookups()
        : lookup_([this](const std::string& host) {
              if (host.rfind("hang-", 0) != 0) {
                  return std::vector<std::string>{};
              }
              std::unique_lock lock(mutex_);
              ++running_;
              changed_.notify_all();
              changed_.wait(lock, [this] { return released_; });
              --running_;
              changed_.notify_all();
              return std::vector<std::string>{"127.0.0.1"};
          }) {}
    // Frees blocked lookups and waits for them while the mutex and the condition variable still
    // exist, since the lookups use both.
    ~HangingLookups() { release(); }
    // Lets a test go on once the lookups are known to be inside the callback, not merely
    // requested. After 5 s it returns whatever the count is.
    void wait_running(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return running_ == count; });
    }
    void release() {
        std::unique_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
        // The wait gives up the mutex, which the woken lookups need in order to count themselves
        // out.
        changed_.wait_for(lock, 5s, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    bool released_ = false;
    // Declared last, so that the state the callback uses is constructed before the lookup is
    // installed and destroyed after the earlier options are back.
    ScopedLookup lookup_;
};

TEST(QuicDialling, AtMostFourLookupsAndCloseDuringALookupAnswersAtOnce) {
    QuicTestServer server;
    HangingLookups hanging;
    std::vector<Expected> results(4);
    std::vector<std::uint64_t> ids;
    ids.reserve(results.size());
    for (int i = 0; i < 4; ++i) {
        ids.push_back(QuicConnection::connect("hang-" + std::to_string(i), server.port(),
                                              "localhost", "nerim/1", results[i].handler()));
    }
    // Without this wait the fifth connect could arrive before the four slots are taken.
    hanging.wait_running(4);

    auto fifth = connect_host("hang-5", server.port());
    EXPECT_EQ(fifth.code, NERIM_QUIC_LIMIT);
    EXPECT_EQ(fifth.text(), "DNS lookup limit reached");

    // An address literal needs no lookup.
    auto literal = connect_host("127.0.0.1", server.port());
    EXPECT_EQ(literal.code, 0) << literal.text();
    nerim_quic_close(literal.value);

    auto started = Clock::now();
    nerim_quic_close(ids[0]);
    auto cancelled = results[0].get();
    EXPECT_EQ(cancelled.code, NERIM_QUIC_UNKNOWN);
    EXPECT_EQ(cancelled.text(), "connection cancelled");
    // The lookup stays blocked until release() further down, so an answer here shows that closing
    // does not wait for it.
    EXPECT_LT(Clock::now() - started, 5s);

    // The closed connect's lookup still holds its slot until it returns.
    auto still_full = connect_host("hang-6", server.port());
    EXPECT_EQ(still_full.code, NERIM_QUIC_LIMIT);

    hanging.release();
    // Starts at 1 because the result of connect 0 has been taken above, and a future gives its
    // result once.
    for (int i = 1; i < 4; ++i) {
        auto result = results[i].get();
        EXPECT_EQ(result.code, 0) << result.text();
        nerim_quic_close(result.value);
    }
}

// Linux lists a process's threads as directories under /proc/self/task, with the name in comm. A
// thread that ends between the listing and the read leaves an empty string, which matches no
// library thread.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    ::closedir(tasks);
    return names;
}

TEST(QuicDialling, TheLibraryNeverHasMoreThanSixThreads) {
    {
        QuicTestServer server;
        HangingLookups hanging;
        std::vector<Expected> results(4);
        for (int i = 0; i < 4; ++i) {
            QuicConnection::connect("hang-" + std::to_string(i), server.port(), "localhost",
                                    "nerim/1", results[i].handler());
        }
        hanging.wait_running(4);
        hanging.release();
        for (auto& result : results) {
            nerim_quic_close(result.get().value);
        }
    }
    auto names = thread_names();
    auto library = std::count(names.begin(), names.end(), "nerim-vessa");
    // The lower bound keeps the test from passing when the name matches no thread at all.
    EXPECT_GE(library, 2);
    EXPECT_LE(library, 6);
}

} // namespace
} // namespace nerim::quic::test
