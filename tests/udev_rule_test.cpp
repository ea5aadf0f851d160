// The readers' udev rule, read as udev reads a rules file: every line a rule
// of comma-separated KEY op "value" pairs, match keys with == or !=,
// assignment keys with =, += or :=. (This udevadm has no verify command.)
// g++ 12 with the sanitizers warns falsely (maybe-uninitialized, inside
// std::function) while it compiles std::regex's pattern compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "OSUtil.h"

namespace {

struct Pair {
    std::string key;        // with its attribute, e.g. ATTRS{idVendor}
    std::string op;
    std::string value;
};
using Rule = std::vector<Pair>;

// The rules of the file; a line udev would not take fails the test.
std::vector<Rule> parseRules(const std::string &text) {
    static const std::regex pair(R"re(^\s*([A-Z_]+(\{[A-Za-z0-9_]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"\\]*)"\s*$)re");
    static const std::set<std::string> matchKeys = {"ACTION", "DEVPATH", "KERNEL", "KERNELS", "NAME", "SUBSYSTEM",
                                                    "SUBSYSTEMS", "DRIVER", "DRIVERS", "ATTR", "ATTRS", "ENV",
                                                    "TAG", "TAGS"};
    static const std::set<std::string> assignKeys = {"TAG", "ENV", "MODE", "GROUP", "OWNER", "SYMLINK", "RUN"};
    std::vector<Rule> rules;
    std::size_t start = 0, lineNumber = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "the last line ends with a line end";
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        SCOPED_TRACE("line " + std::to_string(lineNumber));
        EXPECT_EQ(line.find('\r'), std::string::npos);
        EXPECT_TRUE(line.empty() || line.back() != '\\') << "no continued lines";
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        Rule rule;
        std::size_t at = 0;
        while (at <= line.size()) {
            std::size_t comma = line.find(',', at);
            std::string part = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma == std::string::npos ? line.size() + 1 : comma + 1;
            std::smatch m;
            if (!std::regex_match(part, m, pair)) {
                ADD_FAILURE() << "not a KEY op \"value\" pair: " << part;
                continue;
            }
            const std::string base = m[1].str().substr(0, m[1].str().find('{'));
            const std::string op = m[3];
            const bool matching = op == "==" || op == "!=";
            EXPECT_TRUE(matching ? matchKeys.count(base) : assignKeys.count(base)) << part;
            EXPECT_EQ(!m[2].str().empty(), base == "ATTR" || base == "ATTRS" || base == "ENV") << part;
            rule.push_back({m[1], op, m[4]});
        }
        rules.push_back(rule);
    }
    return rules;
}

std::string readRuleFile() {
    std::ifstream in(ZNT_UDEV_RULE_FILE, std::ios::binary);
    EXPECT_TRUE(in) << ZNT_UDEV_RULE_FILE;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ReaderUdevRule, TagsTheHidrawNodeOfEveryReaderIdForTheLoggedInUser) {
    const std::vector<Rule> rules = parseRules(readRuleFile());
    std::set<std::pair<std::string, std::string>> tagged;
    for (const Rule &rule : rules) {
        std::map<std::string, Pair> byKey;
        for (const Pair &p : rule) byKey[p.key] = p;
        // Each rule gives one reader's hidraw node to the seat's user: nothing
        // more (no mode or group that would open it to others).
        ASSERT_EQ(rule.size(), 4u);
        EXPECT_EQ(byKey["SUBSYSTEM"].op, "==");
        EXPECT_EQ(byKey["SUBSYSTEM"].value, "hidraw");
        EXPECT_EQ(byKey["TAG"].op, "+=");
        EXPECT_EQ(byKey["TAG"].value, "uaccess");
        const std::regex id("[0-9a-f]{4}");  // as sysfs writes the ids
        for (const char *key : {"ATTRS{idVendor}", "ATTRS{idProduct}"}) {
            EXPECT_EQ(byKey[key].op, "==") << key;
            EXPECT_TRUE(std::regex_match(byKey[key].value, id)) << key << " " << byKey[key].value;
        }
        tagged.insert({byKey["ATTRS{idVendor}"].value, byKey["ATTRS{idProduct}"].value});
    }
    std::set<std::pair<std::string, std::string>> readers;
    for (const OSUtil::UsbId &usb : OSUtil::READER_USB_IDS) {
        char vendor[8], product[8];
        std::snprintf(vendor, sizeof vendor, "%04x", usb.vendor);
        std::snprintf(product, sizeof product, "%04x", usb.product);
        readers.insert({vendor, product});
    }
    EXPECT_EQ(tagged, readers);
    EXPECT_EQ(rules.size(), readers.size());
}

// logind applies "uaccess" in 73-seat-late.rules: the tag must come before.
TEST(ReaderUdevRule, SortsBeforeTheSeatRules) {
    const std::string name = std::filesystem::path(ZNT_UDEV_RULE_FILE).filename().string();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"((\d\d)-[a-z0-9-]+\.rules)"))) << name;
    EXPECT_LT(std::stoi(m[1]), 73);
}

} // namespace
