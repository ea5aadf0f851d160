// Fonts of the desk program's forms. The forms name Windows fonts (宋体,
// "方正宋体-人口信息", MS Sans Serif); the font is used when installed,
// otherwise a CJK font that this system has (WenQuanYi Micro Hei).
#pragma once

#include <QFont>
#include <QString>

namespace porvan {

inline constexpr const char *kCjkFallbackFamily = "WenQuanYi Micro Hei";
inline constexpr const char *kSongFamily = "宋体";
inline constexpr const char *kCardFontFamily = "方正宋体-人口信息";

// Whether the font family is installed (exact family name).
bool hasFontFamily(const QString &family);

// The family itself when installed, else the CJK fallback when that is
// installed, else the application's default family.
QString deskFontFamily(const QString &wanted);

// A font as a form declares it: a negative height is a size in pixels
// (VCL's Font.Height), a positive one a size in points.
QFont deskFont(const QString &family, int height, bool bold = false);

} // namespace porvan
