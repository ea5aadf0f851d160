/*
 * Holds the process-wide server settings of the cloud sessions and the name lookup they use. The
 * host names, fallback addresses and an optional resolver sit in one function-local Settings
 * object behind its mutex; sessions take copies, so a change applies to later lookups. Names
 * resolved on DEFAULT_PORT are cached per session in endpointCache under "name:port" keys.
 * next_default_host hands out host names in turn through a counter shared by all sessions.
 */
#include "ZNTSession.h"

#include "ZNTLog.h"

#include <cctype>
#include <mutex>
#include <string_view>

namespace {

// Reserved names that never resolve and loopback fallbacks: a build that
// is not configured with its real servers reaches nothing outside the host.
const ZNTServerList builtinServers{
    {"cloud1.nubexa.invalid", "cloud2.nubexa.invalid", "cloud3.nubexa.invalid",
     "cloud4.nubexa.invalid", "cloud5.nubexa.invalid", "cloud6.nubexa.invalid"},
    {"127.0.0.1", "127.0.0.2"},
};

// Built on first use of settings(); its mutex guards both the server list and the resolver.
struct Settings {
    std::mutex mutex;
    ZNTServerList servers = builtinServers;
    ZNTSession::Resolver resolver;
};

Settings &settings() {
    static Settings instance;
    return instance;
}

} // namespace

std::atomic<unsigned> ZNTSession::defaultHostCounter{0};

ZNTSession::ZNTSession() = default;

// Zeroes the send and receive buffers and the session key before the object's memory is released.
ZNTSession::~ZNTSession() {
    clear_buffers();
}

void ZNTSession::clear_buffers() {
    sendBuf.fill(0);
    recvBuf.fill(0);
    sessionKey.fill(0);
}

ZNTServerList ZNTSession::builtin_servers() {
    return builtinServers;
}

ZNTServerList ZNTSession::servers() {
    std::lock_guard lock(settings().mutex);
    return settings().servers;
}

void ZNTSession::set_servers(ZNTServerList list) {
    std::lock_guard lock(settings().mutex);
    settings().servers = std::move(list);
}

void ZNTSession::set_resolver(Resolver resolver) {
    std::lock_guard lock(settings().mutex);
    settings().resolver = std::move(resolver);
}

unsigned ZNTSession::default_host_counter() {
    return defaultHostCounter.load();
}

// fetch_add gives each caller its own turn even across threads; the turn picks one of the first
// six names, so turn 7 gives hostNames[1].
std::string ZNTSession::next_default_host() {
    const unsigned turn = defaultHostCounter.fetch_add(1);
    return servers().hostNames[turn % 6];
}

ZNTSession::EndpointList ZNTSession::lookup(const std::string &host, const std::string &port,
                                            boost::system::error_code &error) {
    // A name service would only be asked in vain (and an unconfigured agent
    // would send DNS queries for the built-in names): fail at once.
    if (is_reserved_invalid_name(host)) {
        error = boost::asio::error::host_not_found;
        return {};
    }
    Resolver resolver;
    {
        std::lock_guard lock(settings().mutex);
        resolver = settings().resolver;
    }
    // A set resolver replaces the system lookup; error is cleared first so it shows only the
    // resolver's own result.
    if (resolver) {
        error = {};
        return resolver(host, port, error);
    }
    boost::asio::ip::tcp::resolver system(ioContext);
    auto results = system.resolve(host, port, error);
    EndpointList endpoints;
    if (!error) {
        endpoints.reserve(results.size());
        for (const auto &entry : results) endpoints.push_back(entry.endpoint());
    }
    return endpoints;
}

// Resolves the host names in list order and skips any already cached. The first failure stops the
// loop, keeping the names resolved before it and leaving later ones unresolved.
void ZNTSession::resolve_server_endpoints() {
    const ZNTServerList list = servers();
    for (const std::string &name : list.hostNames) {
        std::string key = name + ":" + DEFAULT_PORT;
        if (endpointCache.count(key)) continue;
        boost::system::error_code error;
        EndpointList endpoints = lookup(name, DEFAULT_PORT, error);
        if (error) {
            ZNT_ERROR("resolve failed, server = {}:{}, error = {}", name, DEFAULT_PORT,
                      error.message());
            break;
        }
        endpointCache[std::move(key)] = std::move(endpoints);
    }
    // Fallback addresses are tried only when no host name has resolved in this session; a failed
    // one is logged and skipped, and lastError keeps the result of the last one tried.
    if (!endpointCache.empty()) return;
    for (const std::string &address : list.fallbackAddresses) {
        EndpointList endpoints = lookup(address, DEFAULT_PORT, lastError);
        if (lastError) {
            ZNT_ERROR("resolve failed, server = {}:{}, error = {}", address, DEFAULT_PORT,
                      lastError.message());
            continue;
        }
        endpointCache[address + ":" + DEFAULT_PORT] = std::move(endpoints);
    }
}

bool ZNTSession::is_reserved_invalid_name(const std::string &host) {
    std::string_view name(host);
    // A trailing dot of a fully qualified name is ignored, and the last label must be "invalid" in
    // any case: "a.b.INVALID." and "invalid" match, but "notinvalid" does not.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    constexpr std::string_view tld = "invalid";
    if (name.size() < tld.size()) return false;
    const std::string_view last = name.substr(name.size() - tld.size());
    for (std::size_t i = 0; i < tld.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(last[i])) != tld[i]) return false;
    return name.size() == tld.size() || name[name.size() - tld.size() - 1] == '.';
}

bool ZNTSession::is_ipv4_address(const std::string &text) {
    int parts = 1;
    unsigned value = 0;
    for (char c : text) {
        if (c == '.') {
            if (++parts > 4) return false;
            value = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 255) return false;
        } else {
            return false;
        }
    }
    return parts == 4;
}
