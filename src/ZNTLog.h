// Process-wide logging of the agent core.
//
// Every line goes to spdlog's default logger (the programs install the
// "multi_sink" logger as default) with the caller's source file, line and
// qualified function name ("Class::method"), so the "%!" and "%s:%#" flags
// of the pattern show where it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <spdlog/fmt/bin_to_hex.h>
#include <spdlog/spdlog.h>

namespace znt::log {

// "void ns::Class::method(int) const" -> "Class::method"; a free function
// keeps its plain name.
std::string qualifiedName(std::string_view prettyFunction);

// The hex-dump form of the log lines: 32 bytes a line, each line led by its
// offset as "{:04X}: ".
inline auto hexDump(const std::uint8_t *data, std::size_t count) {
    const std::uint8_t *begin = data;
    const std::uint8_t *end = data ? data + count : data;
    return spdlog::to_hex(begin, end, 32);
}
inline auto hexDump(const char *data, std::size_t count) {
    return hexDump(reinterpret_cast<const std::uint8_t *>(data), count);
}

} // namespace znt::log

#define ZNT_LOG_AT(level, ...)                                                        \
    do {                                                                              \
        static const std::string zntLogFunction_ =                                    \
            ::znt::log::qualifiedName(__PRETTY_FUNCTION__);                           \
        ::spdlog::default_logger_raw()->log(                                          \
            ::spdlog::source_loc{__FILE__, __LINE__, zntLogFunction_.c_str()}, level, \
            __VA_ARGS__);                                                             \
    } while (0)

#define ZNT_INFO(...) ZNT_LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define ZNT_WARN(...) ZNT_LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define ZNT_ERROR(...) ZNT_LOG_AT(::spdlog::level::err, __VA_ARGS__)
