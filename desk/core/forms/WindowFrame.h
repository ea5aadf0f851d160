// The window registry's wire frames: one fixed-size request from the
// sender, one fixed-size reply from the window's owner, little-endian.
// Anything that is not exactly such a frame is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace porvan::winreg {

enum class RequestKind : std::uint32_t {
    Raise = 1, // show the window and bring it to the top
    Send = 2,  // run the window's message handler
};

enum class ReplyStatus : std::uint32_t {
    Done = 0,          // raised, or the handler ran and result holds its value
    HandlerFailed = 1, // the handler raised an error; result is 0
};

struct Request {
    RequestKind kind = RequestKind::Send;
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    friend bool operator==(const Request &, const Request &) = default;
};

struct Reply {
    RequestKind kind = RequestKind::Send;
    ReplyStatus status = ReplyStatus::Done;
    std::int64_t result = 0;
    friend bool operator==(const Reply &, const Reply &) = default;
};

inline constexpr std::size_t kRequestSize = 32;
inline constexpr std::size_t kReplySize = 24;

std::array<std::uint8_t, kRequestSize> encodeRequest(const Request &request);
std::optional<Request> decodeRequest(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kReplySize> encodeReply(const Reply &reply);
std::optional<Reply> decodeReply(std::span<const std::uint8_t> bytes);

} // namespace porvan::winreg
