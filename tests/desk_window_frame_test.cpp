// The window registry's frames: what goes over the socket, and that
// anything but an exact frame is refused.
#include <gtest/gtest.h>

#include <vector>

#include "WindowFrame.h"

using namespace porvan::winreg;

namespace {

TEST(DeskWindowFrame, RequestAndReplyRoundTrip) {
    // Extreme values check that every bit survives: all 64 bits of the third field set, a negative
    // last field, and message 0x5F9 (1529).
    const Request send{RequestKind::Send, 0x5F9, 0xFFFFFFFFFFFFFFFFull, -4};
    const auto bytes = encodeRequest(send);
    EXPECT_EQ(decodeRequest(bytes), send);
    // Little-endian: the message number sits at offset 8.
    EXPECT_EQ(bytes[8], 0xF9);
    EXPECT_EQ(bytes[9], 0x05);

    // A request of another kind with all fields zero must round-trip too.
    const Request raise{RequestKind::Raise, 0, 0, 0};
    EXPECT_EQ(decodeRequest(encodeRequest(raise)), raise);

    // A negative 64-bit result must come back with its sign and all its digits.
    const Reply reply{RequestKind::Send, ReplyStatus::HandlerFailed, -1234567890123};
    EXPECT_EQ(decodeReply(encodeReply(reply)), reply);
}

TEST(DeskWindowFrame, RefusesWhatIsNotExactlyAFrame) {
    // Each case below changes one thing in this valid frame, and each must be refused.
    const auto good = encodeRequest({RequestKind::Send, 1529, 0, 0});
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)});
    auto longer = std::vector<std::uint8_t>(good.begin(), good.end());
    longer.push_back(0);
    cases.push_back({"long", longer});
    auto magic = std::vector<std::uint8_t>(good.begin(), good.end());
    magic[0] = 'X';
    cases.push_back({"magic", magic});
    auto kind = std::vector<std::uint8_t>(good.begin(), good.end());
    // Byte 4 holds the kind; 3 is not a kind the decoder accepts.
    kind[4] = 3;
    cases.push_back({"unknown kind", kind});
    auto padding = std::vector<std::uint8_t>(good.begin(), good.end());
    // Byte 12 is padding, and any nonzero padding is refused.
    padding[12] = 1;
    cases.push_back({"padding", padding});
    const auto reply = encodeReply({RequestKind::Send, ReplyStatus::Done, 0});
    cases.push_back({"a reply", std::vector<std::uint8_t>(reply.begin(), reply.end())});
    // The decoder's result tests false on refusal; the case name is printed with any failure.
    for (const Case &c : cases) EXPECT_FALSE(decodeRequest(c.bytes)) << c.name;

    auto status = std::vector<std::uint8_t>(reply.begin(), reply.end());
    // Byte 8 of a reply holds the status; 2 is refused.
    status[8] = 2;
    EXPECT_FALSE(decodeReply(status));
    // A request cut to a reply's length has the right size but is still not a reply.
    EXPECT_FALSE(decodeReply(std::vector<std::uint8_t>(good.begin(), good.begin() + kReplySize)));
}

} // namespace
