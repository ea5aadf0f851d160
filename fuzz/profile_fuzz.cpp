// The dialog's settings reader on arbitrary file contents: any bytes, any
// line breaks, sections and quotes; the values must stay within their
// buffers and the integers must never be negative.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "PrivateProfile.h"

namespace {

const std::filesystem::path &profileFile() {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("profile-fuzz-" + std::to_string(::getpid()) + ".ini");
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto &file = profileFile();
    if (std::FILE *out = std::fopen(file.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    for (const wchar_t *key : {L"zntsvr.host", L"zntsvr.port"}) {
        std::wstring value = velcaro::getPrivateProfileString(L"Setting", key, L"", 64, file);
        if (value.size() > 63) std::abort();
    }
    for (const wchar_t *key : {L"lickey.option", L"samid.option"}) {
        unsigned value = velcaro::getPrivateProfileInt(L"Setting", key, 0, file);
        if (static_cast<int>(value) < 0) std::abort();
    }
    return 0;
}
