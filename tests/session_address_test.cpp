// Which host texts count as dotted IPv4 addresses.
#include <gtest/gtest.h>

#include "ZNTSession.h"

namespace {

// The cases show the check splitting on dots into exactly four parts. Each part may hold only
// digits with a value of at most 255, leading zeros are allowed and an empty part counts as 0. A
// sign, a space, a letter or a colon fails.
TEST(SessionAddress, DottedIpv4) {
    const struct {
        const char *text;
        bool dotted;
    } cases[] = {
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"010.001.000.255", true},
        {"1..2.3", true}, // the empty part counts as 0
        {"...", true},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.256", false},
        {"1.2.3.99999999999999999999", false},
        {"1.2.3.4a", false},
        {"a.b.c.d", false},
        {"-1.2.3.4", false},
        {" 1.2.3.4", false},
        {"localhost", false},
        {"", false},
        {"::1", false},
    };
    for (const auto &c : cases) EXPECT_EQ(ZNTSession::is_ipv4_address(c.text), c.dotted) << c.text;
}

// A name is reserved when its last label is `invalid` in any case, with an optional trailing dot.
// The label must be whole, so `notinvalid` and `x.invalidx` fail, and so do `.` and the empty
// text.
TEST(SessionAddress, ReservedInvalidNames) {
    const struct {
        const char *text;
        bool reserved;
    } cases[] = {
        {"cloud1.nubexa.invalid", true},
        {"invalid", true},
        {"x.invalid.", true}, // the absolute form
        {"X.INVALID", true},
        {"a.b.Invalid", true},
        {"notinvalid", false},
        {"x.invalid.example", false},
        {"x.invalidx", false},
        {"x.test", false},
        {"127.0.0.1", false},
        {"", false},
        {".", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZNTSession::is_reserved_invalid_name(c.text), c.reserved) << c.text;
}

} // namespace
