/*
 * Swaps ZNTSession's global server list and resolver for this object's lifetime and restores them
 * in the destructor. resolve() logs every lookup, then chooses a result. A mapped, non-empty
 * endpoint list is returned as is. An unmapped loopback host on a non-default port goes to the
 * real resolver. Everything else gets host_not_found. fail() overrides both of the first two
 * cases.
 */
#include "SessionResolver.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <thread>

namespace znt::test {

namespace {

bool isLocal(const std::string &host) {
    if (host == "localhost") return true;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

} // namespace

ZNTServerList SessionResolver::testServers() {
    return {{"d1.test", "d2.test", "d3.test", "d4.test", "d5.test", "d6.test"},
            {"127.0.0.1", "127.0.0.2"}};
}

// The resolver lambda captures this, so the object must outlive every lookup made through it.
SessionResolver::SessionResolver(ZNTServerList servers) : previousServers_(ZNTSession::servers()) {
    ZNTSession::set_servers(std::move(servers));
    ZNTSession::set_resolver([this](const std::string &host, const std::string &port,
                                    boost::system::error_code &error) {
        return resolve(host, port, error);
    });
}

// The resolver is cleared before the servers are restored, so no later lookup reaches this object.
SessionResolver::~SessionResolver() {
    ZNTSession::set_resolver({});
    ZNTSession::set_servers(previousServers_);
}

void SessionResolver::map(const std::string &host, const std::string &port,
                          ZNTSession::EndpointList endpoints) {
    std::lock_guard lock(mutex_);
    // The key joins host and port, so "d1.test" with "8443" becomes "d1.test:8443". Mapping the
    // same pair again replaces the earlier list.
    table_[host + ":" + port] = std::move(endpoints);
}

void SessionResolver::map(const std::string &host, const std::string &port,
                          std::uint16_t loopbackPort) {
    map(host, port, {{boost::asio::ip::address_v4::loopback(), loopbackPort}});
}

void SessionResolver::fail(const std::string &host) {
    std::lock_guard lock(mutex_);
    // Matches by host for every port and wins over any mapping. Repeated calls just add
    // duplicates.
    failing_.push_back(host);
}

void SessionResolver::delay(const std::string &host, std::chrono::milliseconds time) {
    std::lock_guard lock(mutex_);
    delays_[host] = time;
}

void SessionResolver::onLookup(
    std::function<void(const std::string &host, const std::string &port)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<std::string> SessionResolver::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

void SessionResolver::clearLookups() {
    std::lock_guard lock(mutex_);
    lookups_.clear();
}

ZNTSession::EndpointList SessionResolver::resolve(const std::string &host, const std::string &port,
                                                  boost::system::error_code &error) {
    std::function<void(const std::string &, const std::string &)> observer;
    std::chrono::milliseconds wait{0};
    bool failing = false;
    ZNTSession::EndpointList endpoints;
    bool mapped = false;
    {
        // Everything is copied under the lock. The observer and the sleep then run unlocked, so an
        // observer may call map, fail or lookups without deadlock, and a delay does not hold up
        // other lookups.
        std::lock_guard lock(mutex_);
        lookups_.push_back(host + ":" + port);
        observer = observer_;
        if (auto d = delays_.find(host); d != delays_.end()) wait = d->second;
        failing = std::find(failing_.begin(), failing_.end(), host) != failing_.end();
        if (auto m = table_.find(host + ":" + port); m != table_.end()) {
            endpoints = m->second;
            mapped = true;
        }
    }
    if (observer) observer(host, port);
    if (wait.count() > 0) std::this_thread::sleep_for(wait);

    // A pair mapped to an empty list skips the next branch, because it is mapped, and ends in
    // host_not_found.
    if (!failing && mapped && !endpoints.empty()) return endpoints;
    if (!failing && !mapped && isLocal(host) && port != ZNTSession::DEFAULT_PORT) {
        boost::asio::io_context context;
        boost::asio::ip::tcp::resolver system(context);
        auto results = system.resolve(host, port, error);
        if (!error)
            for (const auto &entry : results) endpoints.push_back(entry.endpoint());
        return endpoints;
    }
    error = boost::asio::error::host_not_found;
    return {};
}

} // namespace znt::test
