// The stand-in photo decoder: decodes the stand-in photo format of
// StandInPhoto.h into a 24-bit BMP beside the source file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "StandInPhoto.h"

#pragma GCC visibility push(default)
#include "CardSdkApi.h"
#pragma GCC visibility pop

namespace {

bool endsWithWlt(const std::string &path) {
    if (path.size() < 5) return false; // at least one character before ".wlt"
    std::string suffix = path.substr(path.size() - 4);
    for (auto &c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return suffix == ".wlt" && path[path.size() - 5] != '/';
}

} // namespace

extern "C" int GetBmp(const char *wltPath, int link) {
    if (!wltPath || !endsWithWlt(wltPath)) return WLTDEC_SUFFIX_ERROR;
    // The decoder needs the reader attached over USB (link 1).
    if (link != 1) return WLTDEC_DEVICE_ERROR;
    std::string path = wltPath;
    std::ifstream in(path, std::ios::binary);
    if (!in) return WLTDEC_OPEN_ERROR;
    std::vector<unsigned char> photo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return WLTDEC_OPEN_ERROR;
    std::vector<unsigned char> rgb(SIPH_RGB_SIZE);
    int result = siph_decode(photo.data(), photo.size(), rgb.data());
    if (result != SIPH_OK) return result;
    std::vector<unsigned char> bmp(SIPH_BMP_SIZE);
    siph_bmp(rgb.data(), bmp.data());
    std::string out = path.substr(0, path.size() - 4) + ".bmp";
    return siph_write_file(out.c_str(), bmp.data(), bmp.size()) ? WLTDEC_OK : WLTDEC_DECODE_ERROR;
}
