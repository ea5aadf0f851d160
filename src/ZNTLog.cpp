#include "ZNTLog.h"

namespace znt::log {

std::string qualifiedName(std::string_view pretty) {
    // Cut the parameter list: the first '(' that is not inside a template
    // argument list (operator() is not used by the core).
    std::size_t open = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        char c = pretty[i];
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (c == '(' && depth == 0) { open = i; break; }
    }
    std::string_view head = pretty.substr(0, open);
    // The name starts after the last blank outside template brackets
    // (return type and qualifiers come before it).
    std::size_t start = 0;
    depth = 0;
    for (std::size_t i = head.size(); i-- > 0;) {
        char c = head[i];
        if (c == '>') ++depth;
        else if (c == '<' && depth > 0) --depth;
        else if ((c == ' ' || c == '*' || c == '&') && depth == 0) { start = i + 1; break; }
    }
    std::string_view name = head.substr(start);
    // Keep the last two scope parts: "ns::Class::method" -> "Class::method".
    std::size_t last = name.rfind("::");
    if (last != std::string_view::npos && last > 0) {
        std::size_t prev = name.rfind("::", last - 1);
        if (prev != std::string_view::npos) name = name.substr(prev + 2);
    }
    return std::string(name);
}

} // namespace znt::log
