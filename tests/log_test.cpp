/*
 * Checks that the logging macros start each line with the level in brackets and the calling
 * function reduced to class and method, and checks how hexDump lays out offsets. LogCapture
 * collects the finished lines for the assertions.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ZNTLog.h"

void freeFunction();
void freeFunction() { ZNT_ERROR("free"); }

namespace {

struct Sample {
    void method() { ZNT_INFO("value = {}", 7); }
    template <typename T> static void generic(T) { ZNT_WARN("generic"); }
};

// qualifiedName drops the return type (even one with spaces, commas or a pointer), the parameters,
// trailing const, leading virtual or static, the znt namespace, {anonymous} and a template [with
// ...] suffix. It keeps the last class and the method, so "int znt::HIDDevice::read_timeout(...)"
// gives "HIDDevice::read_timeout".
TEST(QualifiedName, KeepsClassAndMethod) {
    struct Case { const char *pretty; const char *name; } cases[] = {
        {"void ZNTTXVDevice::setLED(uint8_t, uint8_t)", "ZNTTXVDevice::setLED"},
        {"std::string ZNTTXVDevice::getFirmVersion()", "ZNTTXVDevice::getFirmVersion"},
        {"int znt::HIDDevice::read_timeout(uint8_t*, unsigned int, int, bool)", "HIDDevice::read_timeout"},
        {"virtual int UARTDevice::write_timeout(const uint8_t*, unsigned int, int)", "UARTDevice::write_timeout"},
        {"std::map<int, std::string> A::b() const", "A::b"},
        {"static void {anonymous}::Sample::generic(T) [with T = int]", "Sample::generic"},
        {"int main(int, char**)", "main"},
        {"const char* Foo::bar()", "Foo::bar"},
    };
    for (const auto &c : cases) EXPECT_EQ(znt::log::qualifiedName(c.pretty), c.name) << c.pretty;
}

TEST(Log, LinesCarryTheQualifiedFunction) {
    znt::test::LogCapture log;
    Sample{}.method();
    Sample::generic(1);
    freeFunction();
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[info] [Sample::method] value = 7");
    EXPECT_EQ(lines[1], "[warning] [Sample::generic] generic");
    EXPECT_EQ(lines[2], "[error] [freeFunction] free");
}

// The 40 bytes make two lines: 0000 holds bytes 0 to 31, and 0020 (32 in hex) holds the last 8.
// Each line starts after a newline, and no 0010 line may appear, which proves the lines are 32
// bytes wide and not 16.
TEST(Log, HexDumpHas32BytesALineWithOffsets) {
    znt::test::LogCapture log;
    std::uint8_t bytes[40];
    for (int i = 0; i < 40; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    ZNT_INFO("dump: {}", znt::log::hexDump(bytes, sizeof bytes));
    auto text = log.lines().at(0);
    EXPECT_NE(text.find("\n0000: 00 01 02"), std::string::npos) << text;
    EXPECT_NE(text.find("\n0020: 20 21"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n0010:"), std::string::npos) << text;
}

} // namespace
