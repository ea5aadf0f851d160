#include "ServiceIdentity.h"

#include <fmt/format.h>

namespace svc {

namespace {
// Chosen once for this service; the low 32 bits carry the event id.
constexpr const char *kMessageIdPrefix = "b774de8eb42a4aa19935b0af";
} // namespace

std::string journalMessageId(std::uint32_t eventId) {
    return fmt::format("{}{:08x}", kMessageIdPrefix, eventId);
}

std::string catalogText() {
    std::string text = fmt::format("# Message catalog of {}: one entry per event id.\n", kServiceName);
    for (const MessageTableEntry &entry : kMessageTable) {
        text += fmt::format("\n-- {}\nSubject: {}\nDefined-By: {}\n\n{}\n", journalMessageId(entry.id),
                            entry.text, kServiceName, entry.text);
    }
    return text;
}

} // namespace svc
