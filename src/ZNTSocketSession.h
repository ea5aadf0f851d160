// The cloud session over TCP. Every network operation starts one
// asynchronous operation on the session's own I/O context and runs that
// context on the calling thread for the operation's time limit; when the
// limit passes the socket is closed. The session owns no thread and is used
// by one thread at a time.
#pragma once

#include "ZNTSession.h"

#include <boost/asio/read.hpp>

#include <chrono>
#include <cstddef>
#include <new>

namespace znt::detail {

// One reusable block for the completion of the session's single pending
// operation, so that exchanging a frame costs no heap allocation.
class HandlerMemory {
public:
    HandlerMemory() = default;
    HandlerMemory(const HandlerMemory &) = delete;
    HandlerMemory &operator=(const HandlerMemory &) = delete;

    void *allocate(std::size_t size) {
        if (!inUse_ && size <= sizeof storage_) {
            inUse_ = true;
            return storage_;
        }
        return ::operator new(size);
    }
    void deallocate(void *pointer) {
        if (pointer == storage_)
            inUse_ = false;
        else
            ::operator delete(pointer);
    }

private:
    alignas(std::max_align_t) unsigned char storage_[512];
    bool inUse_ = false;
};

template <class T>
class HandlerAllocator {
public:
    using value_type = T;
    explicit HandlerAllocator(HandlerMemory &memory) noexcept : memory_(&memory) {}
    template <class U>
    HandlerAllocator(const HandlerAllocator<U> &other) noexcept : memory_(other.memory_) {}

    T *allocate(std::size_t n) { return static_cast<T *>(memory_->allocate(sizeof(T) * n)); }
    void deallocate(T *pointer, std::size_t) { memory_->deallocate(pointer); }

    template <class U>
    bool operator==(const HandlerAllocator<U> &other) const noexcept {
        return memory_ == other.memory_;
    }

private:
    template <class>
    friend class HandlerAllocator;
    HandlerMemory *memory_;
};

// A completion handler whose operation state lives in the session's block.
template <class Function>
struct SessionHandler {
    using allocator_type = HandlerAllocator<char>;
    allocator_type get_allocator() const noexcept { return allocator_type(*memory); }

    template <class... Args>
    void operator()(Args &&...args) {
        function(std::forward<Args>(args)...);
    }

    HandlerMemory *memory;
    Function function;
};

} // namespace znt::detail

class ZNTSocketSession : public ZNTSession {
public:
    ZNTSocketSession();
    ~ZNTSocketSession();

    bool connect(std::string host, std::string port) override;
    int send(const std::uint8_t *data, unsigned length) override;
    int send(DQMessage &message) override;
    int recieve(std::uint8_t *buffer, unsigned capacity) override;
    std::unique_ptr<DQMessage> recieve_message() override;
    void close() override;
    bool is_open() const override;

    // Tries every cached endpoint list in key order; true on the first
    // connection.
    bool connect_server_endpoints();

    // What an idle connection holds just before a request goes out. The
    // exchange is one request, one answer: bytes already waiting cannot be
    // the next request's answer, and a connection the peer has ended would
    // fail it.
    struct IdleState {
        std::size_t unread = 0;          // bytes waiting, counted up to BUF_SIZE
        boost::system::error_code ended; // end of stream or the connection's error
        bool stale() const { return unread > 0 || ended.failed(); }
    };
    // One look without waiting and without taking any byte; a closed
    // session reports nothing.
    IdleState idle_state();

protected:
    static constexpr std::chrono::seconds CONNECT_LIMIT{3};
    static constexpr std::chrono::seconds SEND_LIMIT{1};
    static constexpr std::chrono::seconds RECEIVE_LIMIT{2};
    static constexpr std::chrono::seconds MESSAGE_LIMIT{1};

    // Runs the I/O context until its work is done or the limit has passed;
    // on timeout closes the socket and lets the aborted operation complete.
    void run_timed(std::chrono::steady_clock::duration limit);
    // How many more bytes the frame read into recvBuf needs (0 ends it).
    std::size_t read_complete_condition(const boost::system::error_code &error, std::size_t total);
    // Completion of the byte receive: recvLen gets the count, or -1.
    void handle_read_raw(const boost::system::error_code &error, std::size_t total);
    // Completion of the message receive: lastMessage gets the decoded
    // message, or stays null.
    void handle_read(const boost::system::error_code &error, std::size_t total);

    // Connects to the first endpoint of the list that accepts within one
    // connect limit for the whole list; lastError gets the outcome.
    void connect_endpoints(const EndpointList &endpoints);
    // Writes the first `length` bytes of sendBuf within the send limit;
    // lastError gets the outcome. Returns the count written.
    int write_send_buffer(std::size_t length);
    // Starts reading one frame into recvBuf with read_complete_condition;
    // `completion` gets (error, total). Run the context afterwards.
    template <class Completion>
    void start_frame_read(Completion completion);
    void close_socket();

    // Wraps a completion so that its operation state lives in the session's
    // block instead of the heap.
    template <class Function>
    znt::detail::SessionHandler<Function> bind_handler(Function function) {
        return {&handlerMemory, std::move(function)};
    }

private:
    // Ahead of the socket: it must outlive any operation state.
    znt::detail::HandlerMemory handlerMemory;

protected:
    boost::asio::ip::tcp::socket socket;
    // Hand-over slot of recieve_message; does not own the message.
    DQMessage *lastMessage = nullptr;
};

template <class Completion>
void ZNTSocketSession::start_frame_read(Completion completion) {
    boost::asio::async_read(
        socket, boost::asio::buffer(recvBuf),
        [this](const boost::system::error_code &error, std::size_t total) {
            return read_complete_condition(error, total);
        },
        bind_handler(std::move(completion)));
}
