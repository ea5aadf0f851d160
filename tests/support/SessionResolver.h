// Takes over the session's name lookup and default server list for one test
// and puts the built-in state back (the system's lookup, the servers that
// were set before) when it goes away.
//
//   SessionResolver names;                      // defaults d1..d6.test
//   names.map("d1.test", "31898", peer.port()); // 127.0.0.1:peer port
//   names.fail("bad.test");                     // lookup fails
//   names.delay("slow.test", 1200ms);           // lookup takes this long
//   names.lookups();                            // "host:port" in order
//
// Lookups it does not hold in its table: "localhost" and literal loopback
// addresses go to the system's resolver, except with the default port, for
// which no test peer listens; everything else fails as a name that does not
// exist. No lookup ever leaves the machine. Names under ".invalid" never
// reach it: the session refuses them first.
#pragma once

#include "ZNTSession.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace znt::test {

class SessionResolver {
public:
    // Default host names "d1.test" to "d6.test", fallback addresses
    // "127.0.0.1" and "127.0.0.2": unmapped, they all fail.
    static ZNTServerList testServers();

    explicit SessionResolver(ZNTServerList servers = testServers());
    ~SessionResolver();
    SessionResolver(const SessionResolver &) = delete;
    SessionResolver &operator=(const SessionResolver &) = delete;

    // host:port answers with these endpoints (an empty list fails).
    void map(const std::string &host, const std::string &port,
             ZNTSession::EndpointList endpoints);
    // host:port answers with 127.0.0.1 and the given loopback port.
    void map(const std::string &host, const std::string &port, std::uint16_t loopbackPort);
    // Every lookup of the host fails.
    void fail(const std::string &host);
    // Every lookup of the host takes at least this long.
    void delay(const std::string &host, std::chrono::milliseconds time);
    // Called on the looking-up thread before each lookup is answered.
    void onLookup(std::function<void(const std::string &host, const std::string &port)> observer);

    std::vector<std::string> lookups() const;
    void clearLookups();

private:
    ZNTSession::EndpointList resolve(const std::string &host, const std::string &port,
                                     boost::system::error_code &error);

    ZNTServerList previousServers_;
    mutable std::mutex mutex_;
    std::map<std::string, ZNTSession::EndpointList> table_;
    std::map<std::string, std::chrono::milliseconds> delays_;
    std::vector<std::string> failing_;
    std::vector<std::string> lookups_;
    std::function<void(const std::string &, const std::string &)> observer_;
};

} // namespace znt::test
