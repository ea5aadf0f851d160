// Server choice: default host names, fallback addresses, the endpoint cache
// and the sweep over it. Every name is answered by the test's own table; the
// endpoints are loopback peers.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "CloudPeer.h"
#include "LogCapture.h"
#include "SessionResolver.h"
#include "ZNTSocketSession.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using znt::test::CloudPeer;
using znt::test::ClosedPort;
using znt::test::LogCapture;
using znt::test::SessionResolver;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

// Keys and lookups built from it read `:31898`.
const std::string kPort = ZNTSession::DEFAULT_PORT;

// Exposes the endpoint cache, whose keys are `host:port` texts. Tests that compare with
// `ElementsAre` rely on the cache iterating in key order.
struct ProbedSession : ZNTSocketSession {
    std::vector<std::string> cacheKeys() const {
        std::vector<std::string> keys;
        for (const auto &entry : endpointCache) keys.push_back(entry.first);
        return keys;
    }
    std::uint16_t cachedPort(const std::string &key) const {
        // `at` throws when the key or its endpoint list is missing, which fails the test instead
        // of reading past the end.
        return endpointCache.at(key).at(0).port();
    }
};

class SessionEndpoints : public ::testing::Test {
protected:
    // Answers every name lookup from the test's table and records each one as `host:port`.
    SessionResolver names;
    LogCapture log;
};

TEST_F(SessionEndpoints, EmptyPortMeansTheDefaultPort) {
    CloudPeer peer;
    names.map("cloud.test", kPort, peer.port());
    ProbedSession session;
    ASSERT_TRUE(session.connect("cloud.test", ""));
    // An empty port is replaced by the default before the lookup and in the cache key.
    EXPECT_EQ(names.lookups().at(0), "cloud.test:31898");
    EXPECT_THAT(session.cacheKeys(), ::testing::Contains("cloud.test:31898"));
}

// Sessions connecting with no host share one counter that picks the next of six default names. A
// turn whose lookup fails still advances it. For example, with `start = 4` the seven first lookups
// use names 4, 5, 0, 1, 2, 3 and 4, only the third session fails, and the counter ends at 11.
TEST_F(SessionEndpoints, DefaultHostNamesTakeTurnsAcrossSessions) {
    CloudPeer peer;
    const ZNTServerList servers = ZNTSession::servers();
    for (const std::string &name : servers.hostNames) names.map(name, kPort, peer.port());
    // The turn after this one fails: it still uses up its name.
    const unsigned start = ZNTSession::default_host_counter();
    names.fail(servers.hostNames[(start + 2) % 6]);

    std::vector<std::string> firstLookups;
    for (int i = 0; i < 7; ++i) {
        names.clearLookups();
        ProbedSession session;
        const bool connected = session.connect("", "");
        EXPECT_EQ(connected, i != 2) << i;
        firstLookups.push_back(names.lookups().at(0));
    }
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(firstLookups[i], servers.hostNames[(start + i) % 6] + ":31898") << i;
    EXPECT_EQ(ZNTSession::default_host_counter(), start + 7);
}

// The failed lookup is followed by one of the first fallback address with the same port. Its
// endpoints are cached under the original host's key, so the second connect makes no lookup and
// the peer sees two connections.
TEST_F(SessionEndpoints, FailedLookupFallsBackToTheFirstFallbackAddress) {
    CloudPeer peer;
    const std::string port = peer.portText();
    names.fail("bad.test");
    ProbedSession session;
    ASSERT_TRUE(session.connect("bad.test", port));
    EXPECT_EQ(log.count("resolve failed, server = bad.test:" + port + ", error = "), 1u);
    EXPECT_THAT(names.lookups(), ElementsAre("bad.test:" + port, "127.0.0.1:" + port));
    // The fallback's endpoints now stand under the host's key.
    EXPECT_THAT(session.cacheKeys(), ElementsAre("bad.test:" + port));
    EXPECT_EQ(session.cachedPort("bad.test:" + port), peer.port());

    session.close();
    names.clearLookups();
    ASSERT_TRUE(session.connect("bad.test", port));
    EXPECT_TRUE(names.lookups().empty());
    EXPECT_TRUE(peer.waitForConnections(2));
}

// When the fallback lookup fails too, two resolve errors are logged and nothing is connected or
// cached.
TEST_F(SessionEndpoints, FailedLookupAndFailedFallbackTryNothing) {
    CloudPeer peer;
    names.fail("bad.test");
    names.fail("127.0.0.1");
    ProbedSession session;
    EXPECT_FALSE(session.connect("bad.test", peer.portText()));
    EXPECT_EQ(log.count("resolve failed, server = "), 2u);
    EXPECT_TRUE(log.contains("resolve failed, server = 127.0.0.1:" + peer.portText()));
    EXPECT_FALSE(log.contains("connect failed"));
    EXPECT_EQ(names.lookups().size(), 2u);
    EXPECT_FALSE(session.is_open());
    EXPECT_TRUE(session.cacheKeys().empty());
    EXPECT_EQ(peer.connections(), 0u);
}

// A lookup that takes over a second logs a warning with its time, and no default names are looked
// up after it.
TEST_F(SessionEndpoints, SlowLookupSkipsTheDefaultsAhead) {
    CloudPeer peer;
    names.map("slow.test", kPort, peer.port());
    names.delay("slow.test", 1200ms);
    ProbedSession session;
    ASSERT_TRUE(session.connect("slow.test", kPort));
    EXPECT_EQ(log.count("[warning] [ZNTSocketSession::connect] resolve_spend_time ["), 1u);
    EXPECT_TRUE(log.contains(" ms], [slow.test:31898]"));
    EXPECT_THAT(names.lookups(), ElementsAre("slow.test:31898"));
    EXPECT_THAT(session.cacheKeys(), ElementsAre("slow.test:31898"));
}

// A dotted address is looked up alone and no default names follow.
TEST_F(SessionEndpoints, DottedAddressDoesNotLookUpTheDefaults) {
    CloudPeer peer;
    ProbedSession session;
    ASSERT_TRUE(session.connect("127.0.0.1", peer.portText()));
    EXPECT_THAT(names.lookups(), ElementsAre("127.0.0.1:" + peer.portText()));
    EXPECT_THAT(session.cacheKeys(), ElementsAre("127.0.0.1:" + peer.portText()));
}

// After a quick lookup of a non-dotted name, the default names are looked up in order before any
// connection: `connectionsSeen` stays 0. The run stops at the first default that fails, index 3.
// The second connect skips the cached defaults 0–2. The cache then holds eight keys: two
// `localhost` ports and six defaults.
TEST_F(SessionEndpoints, QuickHostNameLooksUpTheMissingDefaultsBeforeConnecting) {
    CloudPeer first;
    CloudPeer second;
    CloudPeer defaults;
    const ZNTServerList servers = ZNTSession::servers();
    for (int k = 0; k < 3; ++k) names.map(servers.hostNames[k], kPort, defaults.port());
    std::vector<std::size_t> connectionsSeen;
    // Records how many connections the peers had seen when each lookup was made.
    names.onLookup([&](const std::string &, const std::string &) {
        connectionsSeen.push_back(first.connections() + second.connections());
    });
    auto key = [](const std::string &name) { return name + ":31898"; };

    ProbedSession session;
    // "localhost" resolves locally; the loop ends at the first default
    // that fails (number 4).
    ASSERT_TRUE(session.connect("localhost", first.portText()));
    EXPECT_THAT(names.lookups(),
                ElementsAre("localhost:" + first.portText(), key(servers.hostNames[0]),
                            key(servers.hostNames[1]), key(servers.hostNames[2]),
                            key(servers.hostNames[3])));
    EXPECT_THAT(connectionsSeen, ::testing::Each(0u));
    EXPECT_EQ(log.count("[error] [ZNTSession::resolve_server_endpoints] resolve failed, server = " +
                        key(servers.hostNames[3]) + ", error = "),
              1u);

    ASSERT_TRUE(first.waitForConnections(1));
    // Next time only the defaults not cached yet are looked up.
    for (int k = 3; k < 6; ++k) names.map(servers.hostNames[k], kPort, defaults.port());
    session.close();
    names.clearLookups();
    connectionsSeen.clear();
    ASSERT_TRUE(session.connect("localhost", second.portText()));
    EXPECT_THAT(names.lookups(),
                ElementsAre("localhost:" + second.portText(), key(servers.hostNames[3]),
                            key(servers.hostNames[4]), key(servers.hostNames[5])));
    EXPECT_THAT(connectionsSeen, ::testing::Each(1u));
    EXPECT_TRUE(second.waitForConnections(1));
    EXPECT_EQ(defaults.connections(), 0u);
    EXPECT_EQ(session.cacheKeys().size(), 8u);
}

// The first connect caches `9lives.test` and the one default that resolves, `d1.test`. When
// `x.test` is refused, the sweep tries the cached keys in order, and `'9'` sorts before `'d'`. The
// digit peer therefore gets its second connection and the letter peer none.
TEST_F(SessionEndpoints, SweepTriesKeysWithDigitsBeforeLetters) {
    CloudPeer digit;
    CloudPeer letter;
    ClosedPort closed;
    names.map("9lives.test", kPort, digit.port());
    names.map("d1.test", kPort, letter.port());
    names.map("x.test", kPort, closed.port());

    ProbedSession session;
    // A quick name lookup caches the defaults ("d1" alone resolves).
    ASSERT_TRUE(session.connect("9lives.test", kPort));
    session.close();
    EXPECT_THAT(session.cacheKeys(), ElementsAre("9lives.test:31898", "d1.test:31898"));

    log.clear();
    ASSERT_TRUE(session.connect("x.test", kPort));
    EXPECT_EQ(log.count("connect failed, error = Connection refused"), 1u);
    EXPECT_TRUE(digit.waitForConnections(2));
    EXPECT_EQ(letter.connections(), 0u);
    // The list that failed is not cached.
    EXPECT_THAT(session.cacheKeys(), ElementsAre("9lives.test:31898", "d1.test:31898"));
}

// With the peer gone, the cached address is refused twice: once by `connect` and once by the sweep
// over the single cached list. The cache answers everything, so no lookup is made.
TEST_F(SessionEndpoints, CachedHostThatFailsSweepsOnlyTheCache) {
    auto peer = std::make_unique<CloudPeer>();
    const std::string port = peer->portText();
    ProbedSession session;
    ASSERT_TRUE(session.connect("127.0.0.1", port));
    session.close();
    peer.reset();

    names.clearLookups();
    EXPECT_FALSE(session.connect("127.0.0.1", port));
    // Once from the connect, once from the sweep over the one cached list.
    EXPECT_EQ(log.count("[error] [ZNTSocketSession::connect] connect failed, error = "
                        "Connection refused"),
              1u);
    EXPECT_EQ(log.count("[error] [ZNTSocketSession::connect_server_endpoints] connect failed, "
                        "error = Connection refused"),
              1u);
    EXPECT_TRUE(names.lookups().empty());
    EXPECT_FALSE(session.is_open());
}

TEST_F(SessionEndpoints, NoNameServiceFallsBackToTheFallbackAddressesInKeyOrder) {
    // The second fallback address sorts first and is the one that answers.
    ZNTServerList servers = ZNTSession::servers();
    servers.fallbackAddresses = {"127.0.0.3", "127.0.0.2"};
    ZNTSession::set_servers(servers); // the fixture puts the list back
    CloudPeer peer;
    ClosedPort closed;
    names.map("127.0.0.3", kPort, closed.port());
    names.map("127.0.0.2", kPort, peer.port());

    ProbedSession session;
    const unsigned turn = ZNTSession::default_host_counter() % 6;
    ASSERT_TRUE(session.connect("", ""));
    const std::string first = servers.hostNames[turn] + ":31898";
    EXPECT_THAT(names.lookups(), ElementsAre(first, "127.0.0.3:31898", "d1.test:31898",
                                               "127.0.0.3:31898", "127.0.0.2:31898"));
    EXPECT_EQ(log.count("resolve failed, server = "), 2u);
    EXPECT_EQ(log.count("connect failed, error = Connection refused"), 1u);
    EXPECT_THAT(session.cacheKeys(), ElementsAre("127.0.0.2:31898", "127.0.0.3:31898"));
    EXPECT_TRUE(peer.waitForConnections(1));
}

TEST_F(SessionEndpoints, InvalidNamesNeverReachTheNameService) {
    // The built-in names; a lookup that got through would show in the
    // table's record (which answers it without leaving the machine).
    ZNTSession::set_servers(ZNTSession::builtin_servers()); // the fixture puts the list back
    for (const std::string &name : ZNTSession::builtin_servers().hostNames)
        ASSERT_TRUE(ZNTSession::is_reserved_invalid_name(name)) << name;
    CloudPeer peer;
    names.map("127.0.0.1", kPort, peer.port());
    names.map("Cloud.Example.INVALID.", kPort, peer.port());

    ProbedSession session;
    const unsigned turn = ZNTSession::default_host_counter() % 6;
    ASSERT_TRUE(session.connect("", ""));
    const std::string name = ZNTSession::builtin_servers().hostNames[turn];
    EXPECT_EQ(log.count("[error] [ZNTSocketSession::connect] resolve failed, server = " + name +
                        ":31898, error = Host not found (authoritative)"),
              1u)
        << ::testing::PrintToString(log.lines());
    // Only the fallback address was asked.
    for (const std::string &lookup : names.lookups())
        EXPECT_EQ(lookup.find("invalid"), std::string::npos) << lookup;
    EXPECT_TRUE(peer.waitForConnections(1));

    session.close();
    names.clearLookups();
    log.clear();
    EXPECT_TRUE(session.connect("Cloud.Example.INVALID.", kPort));
    EXPECT_TRUE(log.contains("resolve failed, server = Cloud.Example.INVALID.:31898"));
    EXPECT_THAT(names.lookups(), ElementsAre("127.0.0.1:31898"));
}

// A refused connect leaves the session closed, and a send on it returns 0. Once an echo peer takes
// the same port, the check the relay loop makes reconnects. A 1-byte payload then goes out as a
// 4-byte frame and comes back as 1 byte.
TEST_F(SessionEndpoints, RefusedConnectClosesSoTheNextTryConnects) {
    auto refusing = std::make_unique<ClosedPort>();
    const std::uint16_t port = refusing->port();
    ProbedSession session;
    EXPECT_FALSE(session.connect("127.0.0.1", std::to_string(port)));
    // Open but unconnected would read as connected and never be retried.
    EXPECT_FALSE(session.is_open());
    const std::uint8_t ping = 0x60;
    EXPECT_EQ(session.send(&ping, 1), 0);

    refusing.reset();
    CloudPeer peer(CloudPeer::echo(), port);
    // What the relay loop does before it sends.
    if (!session.is_open()) {
        ASSERT_TRUE(session.connect("127.0.0.1", std::to_string(port)));
    }
    EXPECT_EQ(session.send(&ping, 1), 4);
    std::uint8_t answer[8];
    EXPECT_EQ(session.recieve(answer, sizeof answer), 1);
    EXPECT_EQ(peer.connections(), 1u);
}

// The first connection fills the stalled port's queue, so the second connect hangs until its limit
// of about three seconds. It is then cancelled and the session is left closed.
TEST_F(SessionEndpoints, ConnectThatHangsTimesOutAndCloses) {
    znt::test::StalledPort stalled;
    ProbedSession first;
    ASSERT_TRUE(first.connect("127.0.0.1", stalled.portText())); // fills the queue

    ProbedSession session;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.connect("127.0.0.1", stalled.portText()));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 15s);
    EXPECT_TRUE(log.contains("connect failed, error = Operation canceled"));
    EXPECT_FALSE(session.is_open());
}

} // namespace
