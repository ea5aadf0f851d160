// The agent's link to the Nubexa cloud decoding service: the session
// interface, the wire frame sizes, the default servers and the endpoint cache.
//
// Wire frame (both directions): N as two bytes, high byte first; N payload
// bytes; one EDC byte, the XOR of the two length bytes and the payload.
#pragma once

// Boost 1.74 Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DQMessage;

// The built-in servers are reserved names and loopback addresses; the
// deployment's real servers, and the tests' own ones, are set in their place
// with ZNTSession::set_servers.
struct ZNTServerList {
    std::array<std::string, 6> hostNames;
    std::array<std::string, 2> fallbackAddresses;
};

class ZNTSession {
public:
    static constexpr std::size_t BUF_SIZE = 8192;
    // Two length bytes and the EDC byte around every payload.
    static constexpr std::size_t FRAME_OVERHEAD = 3;
    static constexpr std::size_t MAX_PAYLOAD = BUF_SIZE - FRAME_OVERHEAD;
    static constexpr const char *DEFAULT_PORT = "31898";

    using EndpointList = std::vector<boost::asio::ip::tcp::endpoint>;
    // A blocking name lookup (host, port) for a TCP stream service; on
    // failure it sets the error and returns nothing. Names under "invalid"
    // never reach it.
    using Resolver = std::function<EndpointList(const std::string &host, const std::string &port,
                                                boost::system::error_code &error)>;

    ZNTSession(const ZNTSession &) = delete;
    ZNTSession &operator=(const ZNTSession &) = delete;

    // Connects to the server; an empty port means DEFAULT_PORT, an empty host
    // the next default host name of the process.
    virtual bool connect(std::string host, std::string port) = 0;
    // Frames and writes a payload; the bytes written including the framing,
    // or -1 when the payload does not fit a frame.
    virtual int send(const std::uint8_t *data, unsigned length) = 0;
    virtual int send(DQMessage &message) = 0;
    // Reads one frame and copies its payload; the payload length or -1.
    virtual int recieve(std::uint8_t *buffer, unsigned capacity) = 0;
    // The next cloud message, or none.
    virtual std::unique_ptr<DQMessage> recieve_message() = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;

    // Looks up the default servers that the cache does not hold yet.
    void resolve_server_endpoints();

    // Whether the text is four dot-separated decimal parts of 0 to 255 each
    // (an empty part counts as 0).
    static bool is_ipv4_address(const std::string &text);

    // Whether the host lies under the reserved top-level domain "invalid"
    // (any case, with or without the final dot). Such names never resolve,
    // so they are never handed to a name service.
    static bool is_reserved_invalid_name(const std::string &host);

    // Process-wide server list and name lookup. Set them before any session
    // connects (tests install loopback values); an empty resolver restores
    // the system's own lookup.
    static ZNTServerList builtin_servers();
    static ZNTServerList servers();
    static void set_servers(ZNTServerList list);
    static void set_resolver(Resolver resolver);

    // How many default host names the process has handed out so far.
    static unsigned default_host_counter();

protected:
    ZNTSession();
    // Not virtual: sessions are held by value, never deleted through the base.
    ~ZNTSession();

    // Takes the next default host name and advances the counter in one step.
    static std::string next_default_host();
    EndpointList lookup(const std::string &host, const std::string &port,
                        boost::system::error_code &error);
    void clear_buffers();

    std::array<std::uint8_t, BUF_SIZE> sendBuf{};
    std::array<std::uint8_t, BUF_SIZE> recvBuf{};
    int recvLen = 0;
    // Handed to the message encode and decode; stays all zero.
    std::array<std::uint8_t, 8> sessionKey{};
    boost::asio::io_context ioContext;
    boost::system::error_code lastError;
    // Keyed by "host:port" as asked for; ordered by the key's bytes.
    std::map<std::string, EndpointList> endpointCache;

    static std::atomic<unsigned> defaultHostCounter;
};
