/*
 * Encodes and decodes the window registry's request and reply frames declared in WindowFrame.h,
 * writing every integer field least-significant byte first through the put/get helpers. The
 * encoders fill a zeroed array at fixed offsets. The decoders check the exact size and magic
 * first, then the kind, the reserved zero word and (for replies) the status range, and only then
 * read the fields. For a known kind and status, decoding an encoded frame gives back an equal
 * Request or Reply.
 */
#include "WindowFrame.h"

#include <cstring>

namespace porvan::winreg {
namespace {

// "PVWQ" request, "PVWA" answer; the last letter doubles as the version.
constexpr std::uint8_t kRequestMagic[4] = {'P', 'V', 'W', 'Q'};
constexpr std::uint8_t kReplyMagic[4] = {'P', 'V', 'W', 'A'};

// Writes the lowest byte first: 0x01020304 is stored as 04 03 02 01.
void put32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t *p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t *p) {
    std::uint32_t v = 0;
    // Reads from the last byte down, so byte 0 ends up lowest; this undoes put32.
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t get64(const std::uint8_t *p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
// Only the two named kinds pass, so the later cast to RequestKind never yields an unnamed value.
bool knownKind(std::uint32_t kind) {
    return kind == static_cast<std::uint32_t>(RequestKind::Raise) ||
           kind == static_cast<std::uint32_t>(RequestKind::Send);
}

} // namespace

// Layout: magic[4] kind[4] message[4] zero[4] wParam[8] lParam[8].
std::array<std::uint8_t, kRequestSize> encodeRequest(const Request &request) {
    // Zero-initialised, so bytes 12 to 15 stay zero, which decodeRequest demands.
    std::array<std::uint8_t, kRequestSize> out{};
    std::memcpy(out.data(), kRequestMagic, 4);
    put32(out.data() + 4, static_cast<std::uint32_t>(request.kind));
    put32(out.data() + 8, request.message);
    put64(out.data() + 16, request.wParam);
    // lParam travels as its two's-complement bits; -1 is sent as eight 0xFF bytes and decodes back
    // to -1.
    put64(out.data() + 24, static_cast<std::uint64_t>(request.lParam));
    return out;
}

std::optional<Request> decodeRequest(std::span<const std::uint8_t> bytes) {
    // The size check comes first, so every fixed-offset read below stays inside the span.
    if (bytes.size() != kRequestSize || std::memcmp(bytes.data(), kRequestMagic, 4) != 0) return std::nullopt;
    const std::uint32_t kind = get32(bytes.data() + 4);
    // A frame whose reserved word at offset 12 is not zero is refused like a wrong kind.
    if (!knownKind(kind) || get32(bytes.data() + 12) != 0) return std::nullopt;
    Request request;
    request.kind = static_cast<RequestKind>(kind);
    request.message = get32(bytes.data() + 8);
    request.wParam = get64(bytes.data() + 16);
    request.lParam = static_cast<std::int64_t>(get64(bytes.data() + 24));
    return request;
}

// Layout: magic[4] kind[4] status[4] zero[4] result[8].
std::array<std::uint8_t, kReplySize> encodeReply(const Reply &reply) {
    // Zeroed, so the reserved word at offset 12 is zero as decodeReply requires.
    std::array<std::uint8_t, kReplySize> out{};
    std::memcpy(out.data(), kReplyMagic, 4);
    put32(out.data() + 4, static_cast<std::uint32_t>(reply.kind));
    put32(out.data() + 8, static_cast<std::uint32_t>(reply.status));
    put64(out.data() + 16, static_cast<std::uint64_t>(reply.result));
    return out;
}

std::optional<Reply> decodeReply(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kReplySize || std::memcmp(bytes.data(), kReplyMagic, 4) != 0) return std::nullopt;
    const std::uint32_t kind = get32(bytes.data() + 4);
    const std::uint32_t status = get32(bytes.data() + 8);
    // A status above HandlerFailed is refused, so only Done and HandlerFailed can be cast to
    // ReplyStatus.
    if (!knownKind(kind) || status > static_cast<std::uint32_t>(ReplyStatus::HandlerFailed) ||
        get32(bytes.data() + 12) != 0)
        return std::nullopt;
    Reply reply;
    reply.kind = static_cast<RequestKind>(kind);
    reply.status = static_cast<ReplyStatus>(status);
    reply.result = static_cast<std::int64_t>(get64(bytes.data() + 16));
    return reply;
}

} // namespace porvan::winreg
