#include "GbkText.h"

#include <iconv.h>

#include <cerrno>

namespace porvan {
namespace {

// One conversion with iconv, replacing what does not convert.
std::string convert(const char *to, const char *from, std::string_view in, std::string_view replacement,
                    std::size_t skipOnError) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out;
    char buf[1024];
    char *src = const_cast<char *>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        char *dst = buf;
        std::size_t room = sizeof buf;
        std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a cut sequence at the end): replace and go on.
        out.append(replacement);
        std::size_t skip = skipOnError;
        if (skipOnError == 0) { // a whole UTF-8 sequence
            auto lead = static_cast<unsigned char>(*src);
            skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        }
        if (skip > left) skip = left;
        src += skip;
        left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string gbkToUtf8(std::string_view gbk) { return convert("UTF-8", "GB18030", gbk, "\xEF\xBF\xBD", 1); }

std::string utf8ToGbk(std::string_view utf8) { return convert("GB18030", "UTF-8", utf8, "?", 0); }

std::string_view cutGbk(std::string_view gbk, std::size_t maxBytes) {
    std::size_t i = 0;
    while (i < gbk.size()) {
        auto b = static_cast<unsigned char>(gbk[i]);
        std::size_t len = 1;
        if (b >= 0x81 && b <= 0xFE) {
            // Two-byte GBK, or four-byte GB18030 when the second byte is a digit.
            len = 2;
            if (i + 1 < gbk.size()) {
                auto b2 = static_cast<unsigned char>(gbk[i + 1]);
                if (b2 >= 0x30 && b2 <= 0x39) len = 4;
            }
        }
        if (i + len > maxBytes || i + len > gbk.size()) break;
        i += len;
    }
    return gbk.substr(0, i);
}

} // namespace porvan
