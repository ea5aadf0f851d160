// Names, event ids and message texts that identify the agent service to the
// system: the unit, the journal entries and the catalog that describes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace svc {

inline constexpr const char *kServiceName = "Velcaro-Service";
inline constexpr const char *kDisplayName = "Velcaro Service";
inline constexpr const char *kDescription = "Velcaro service for TXV-RAZ Reader device.";
inline constexpr const char *kDefaultServiceArguments = "serve";
inline constexpr const char *kDefaultAccount = "LocalSystem";

// Event ids of the message table, with the severity bits of the original
// ids kept so that they read the same in every log.
inline constexpr std::uint32_t kCategoryService = 0x00000001;
inline constexpr std::uint32_t kMsgServiceStartup = 0x4000000A;
inline constexpr std::uint32_t kMsgServiceRunning = 0x4000000B;
inline constexpr std::uint32_t kMsgServiceShutdown = 0x4000000C;
inline constexpr std::uint32_t kMsgServiceFailure = 0xC000000D;

// Event types.
inline constexpr std::uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr std::uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr std::uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;

struct MessageTableEntry {
    std::uint32_t id;
    const char *text;
};

// The message table, in id order. The journal catalog is made from it.
inline constexpr MessageTableEntry kMessageTable[] = {
    {kCategoryService, "Velcaro Service"},
    {kMsgServiceStartup, "Velcaro Service Startup"},
    {kMsgServiceRunning, "Velcaro Service Running"},
    {kMsgServiceShutdown, "Velcaro Service Shutdown"},
    {kMsgServiceFailure, "Velcaro Service Failure"},
};

// The journal MESSAGE_ID of an event id: a fixed 96-bit prefix of this
// service followed by the event id, 32 lower-case hex digits.
std::string journalMessageId(std::uint32_t eventId);

// Text of the journald catalog file that carries the message table.
std::string catalogText();

} // namespace svc
