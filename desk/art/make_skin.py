#!/usr/bin/env python3
"""Draws the desk program's skin: every picture of its forms as SVG, placed
by the rectangles of desk/ui/skin/SkinLayout.h, plus the Qt resource file listing
them. The SVG files are kept in the repository; run this after changing the
layout or the look, and commit what it writes:

    /usr/bin/python3 desk/art/make_skin.py            # writes into desk/art
    /usr/bin/python3 desk/art/make_skin.py OUT_DIR    # writes elsewhere (tests)

Only what Qt's SVG renderer draws is used: shapes, gradients, text,
opacity and animateTransform.
"""
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LAYOUT_HEADER = os.path.join(HERE, "..", "ui", "skin", "SkinLayout.h")
FONT = "WenQuanYi Micro Hei"

# ---- palette -----------------------------------------------------------------
INK = "#141A22"          # outer borders
SLATE_TOP = "#34404F"    # title strips
SLATE_BOTTOM = "#222B36"
BODY_TOP = "#36424F"     # dark bodies of the boxes
BODY_BOTTOM = "#29323D"
FRAME = "#252E39"        # main form around the pages
ACCENT = "#3D8BD9"       # the blue accent line
ACCENT_DARK = "#2C65A3"
GOLD = "#D9A441"
GLYPH = "#C9D3DE"        # glyphs and captions on dark ground
GLYPH_OFF = "#66707C"
PAGE = "#EEF2F6"         # light pages
PANEL = "#FFFFFF"
PANEL_LINE = "#CBD5E0"
CARD_CAPTION = "#3B6E9E"
RED = "#D0463F"
RED_DARK = "#A3332E"


def read_layout(path):
    rects = {}
    pattern = re.compile(r"inline constexpr SkinRect (k\w+)\{(-?\d+), (-?\d+), (-?\d+), (-?\d+)\};")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = pattern.search(line)
            if m:
                rects[m.group(1)] = tuple(int(v) for v in m.groups()[1:])
    return rects


L = read_layout(LAYOUT_HEADER)


def R(name, origin=None):
    """A layout rectangle, optionally made relative to another one's corner."""
    x, y, w, h = L[name]
    if origin:
        ox, oy = L[origin][0], L[origin][1]
        x, y = x - ox, y - oy
    return x, y, w, h


class Svg:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.defs = []
        self.body = []
        self._ids = 0

    def _id(self, prefix):
        self._ids += 1
        return f"{prefix}{self._ids}"

    def linear(self, stops, x1=0, y1=0, x2=0, y2=1):
        gid = self._id("g")
        parts = "".join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in stops)
        self.defs.append(f'<linearGradient id="{gid}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}">{parts}</linearGradient>')
        return f"url(#{gid})"

    def radial(self, stops, cx=0.5, cy=0.5, r=0.5):
        gid = self._id("r")
        parts = "".join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in stops)
        self.defs.append(f'<radialGradient id="{gid}" cx="{cx}" cy="{cy}" r="{r}">{parts}</radialGradient>')
        return f"url(#{gid})"

    def add(self, element):
        self.body.append(element)

    def rect(self, x, y, w, h, fill="none", stroke="none", sw=1, rx=0, opacity=None):
        op = f' opacity="{opacity}"' if opacity is not None else ""
        self.add(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" fill="{fill}" '
                 f'stroke="{stroke}" stroke-width="{sw}"{op}/>')

    def line(self, x1, y1, x2, y2, stroke, sw=1, opacity=None, cap="butt"):
        op = f' opacity="{opacity}"' if opacity is not None else ""
        self.add(f'<line x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" stroke="{stroke}" stroke-width="{sw}" '
                 f'stroke-linecap="{cap}"{op}/>')

    def circle(self, cx, cy, r, fill="none", stroke="none", sw=1, opacity=None):
        op = f' opacity="{opacity}"' if opacity is not None else ""
        self.add(f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}" stroke="{stroke}" stroke-width="{sw}"{op}/>')

    def path(self, d, fill="none", stroke="none", sw=1, opacity=None, cap="round", join="round"):
        op = f' opacity="{opacity}"' if opacity is not None else ""
        self.add(f'<path d="{d}" fill="{fill}" stroke="{stroke}" stroke-width="{sw}" '
                 f'stroke-linecap="{cap}" stroke-linejoin="{join}"{op}/>')

    def text(self, x, y, content, size, fill, anchor="start", bold=False):
        weight = ' font-weight="bold"' if bold else ""
        self.add(f'<text x="{x}" y="{y}" font-family="{FONT}" font-size="{size}" fill="{fill}" '
                 f'text-anchor="{anchor}"{weight}>{content}</text>')

    def text_in(self, rect, content, size, fill, bold=False):
        """Text vertically centred in a layout rectangle, left aligned."""
        x, y, w, h = rect
        self.text(x, round(y + h / 2 + size * 0.36, 1), content, size, fill, bold=bold)

    def spaced(self, rect, content, size, fill, bold=False):
        """Characters spread evenly over the rectangle's width (no letter-spacing in SVG Tiny)."""
        x, y, w, h = rect
        step = (w - size) / max(1, len(content) - 1)
        base = round(y + h / 2 + size * 0.36, 1)
        for i, ch in enumerate(content):
            self.text(round(x + i * step, 1), base, ch, size, fill, bold=bold)

    def group(self, inner, transform="", opacity=None):
        op = f' opacity="{opacity}"' if opacity is not None else ""
        tr = f' transform="{transform}"' if transform else ""
        self.add(f"<g{tr}{op}>" + "".join(inner) + "</g>")

    def render(self):
        defs = "<defs>" + "".join(self.defs) + "</defs>" if self.defs else ""
        return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
                f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
                f'width="{self.w}" height="{self.h}" viewBox="0 0 {self.w} {self.h}">\n'
                f"{defs}\n" + "\n".join(self.body) + "\n</svg>\n")


# ---- shared pieces -------------------------------------------------------------

def title_strip(s, x, y, w, h, line=True):
    s.rect(x, y, w, h, fill=s.linear([(0, SLATE_TOP), (1, SLATE_BOTTOM)]))
    s.line(x, y + 0.5, x + w, y + 0.5, "#4A5A6E")
    if line:
        s.rect(x, y + h - 2, w, 2, fill=s.linear([(0, ACCENT), (0.7, ACCENT_DARK), (1, SLATE_BOTTOM)], x2=1, y2=0))


def dark_body(s, x, y, w, h):
    s.rect(x, y, w, h, fill=s.linear([(0, BODY_TOP), (1, BODY_BOTTOM)]))


def outer_border(s):
    s.rect(0.5, 0.5, s.w - 1, s.h - 1, stroke=INK)
    s.rect(1.5, 1.5, s.w - 3, s.h - 3, stroke="#FFFFFF", opacity=0.06)


def info_icon(s, cx, cy, r):
    s.circle(cx, cy, r, fill=s.radial([(0, "#5FA7EC"), (1, ACCENT_DARK)], cx=0.4, cy=0.35, r=0.7),
             stroke="#1B3E66")
    s.circle(cx, cy - r * 0.45, r * 0.14, fill="#FFFFFF")
    s.rect(cx - r * 0.12, cy - r * 0.18, r * 0.24, r * 0.7, fill="#FFFFFF", rx=r * 0.08)


def card_glyph(s, x, y, w, h, body, chip, line, sw=1.2):
    """A small identity card: body, chip and two text lines."""
    s.rect(x, y, w, h, fill=body, stroke=line, sw=sw, rx=h * 0.12)
    s.rect(x + w * 0.1, y + h * 0.28, w * 0.22, h * 0.3, fill=chip, rx=h * 0.05)
    s.line(x + w * 0.42, y + h * 0.36, x + w * 0.86, y + h * 0.36, line, sw=sw, cap="round")
    s.line(x + w * 0.42, y + h * 0.58, x + w * 0.74, y + h * 0.58, line, sw=sw, cap="round")


def waves(s, cx, cy, radii, stroke, sw, start=-50, end=50, opacity=None):
    for r in radii:
        a0, a1 = math.radians(start), math.radians(end)
        x0, y0 = cx + r * math.sin(a0), cy - r * math.cos(a0)
        x1, y1 = cx + r * math.sin(a1), cy - r * math.cos(a1)
        s.path(f"M{x0:.2f},{y0:.2f} A{r},{r} 0 0 1 {x1:.2f},{y1:.2f}", stroke=stroke, sw=sw, opacity=opacity)


def star(cx, cy, r_out, r_in, points=5, rotate=-90):
    pts = []
    for i in range(points * 2):
        r = r_out if i % 2 == 0 else r_in
        a = math.radians(rotate + i * 180 / points)
        pts.append(f"{cx + r * math.cos(a):.2f},{cy + r * math.sin(a):.2f}")
    return "M" + " L".join(pts) + " Z"


def gear(cx, cy, r_out, r_in, teeth):
    pts = []
    for i in range(teeth * 4):
        a = math.radians(i * 360 / (teeth * 4) - 90)
        r = r_out if (i % 4) in (1, 2) else r_in
        pts.append(f"{cx + r * math.cos(a):.2f},{cy + r * math.sin(a):.2f}")
    return "M" + " L".join(pts) + " Z"


def emblem(s, x, y, size):
    """The generic seal of the card's back and the about box: gold ring, star, rays."""
    cx, cy, r = x + size / 2, y + size / 2, size / 2
    s.circle(cx, cy, r - 1, fill=s.radial([(0, "#F4D27A"), (1, "#B9822A")], cx=0.4, cy=0.35, r=0.75),
             stroke="#8A5B17", sw=1.2)
    s.circle(cx, cy, r * 0.78, fill="#C8372F", stroke="#F3D68A", sw=1.2)
    for i in range(12):
        a = math.radians(i * 30)
        s.line(cx + r * 0.34 * math.cos(a), cy + r * 0.34 * math.sin(a),
               cx + r * 0.7 * math.cos(a), cy + r * 0.7 * math.sin(a), "#F3D68A", sw=0.8, opacity=0.55)
    s.path(star(cx, cy, r * 0.42, r * 0.17), fill="#F7DC86", stroke="#E3B54C", sw=0.6)


# ---- boxes -----------------------------------------------------------------------

def message_box():
    x, y, w, h = R("kMessageBox")
    s = Svg(w, h)
    dark_body(s, 0, 0, w, h)
    tx, ty, tw, th = R("kMessageTitleStrip")
    title_strip(s, tx, ty, tw, th)
    info_icon(s, 30, 16, 9)
    # a faint band behind the message text and a floor for the buttons
    s.rect(8, 40, w - 16, 44, fill="#FFFFFF", opacity=0.04, rx=3)
    s.line(10, 86.5, w - 10, 86.5, "#000000", opacity=0.25)
    s.line(10, 87.5, w - 10, 87.5, "#FFFFFF", opacity=0.06)
    outer_border(s)
    return s


def about_box():
    x, y, w, h = R("kAboutBox")
    s = Svg(w, h)
    dark_body(s, 0, 0, w, h)
    title_strip(s, *R("kAboutTitleStrip"))
    ex, ey, ew, eh = R("kAboutEmblem")
    # a soft halo behind the emblem, then the reader emblem itself
    s.circle(ex + ew / 2, ey + eh / 2, ew * 0.62, fill=s.radial([(0, "#4C6A8C"), (1, BODY_TOP)]), opacity=0.8)
    s.circle(ex + ew / 2, ey + eh / 2, ew / 2, fill=s.linear([(0, "#2F5F93"), (1, "#1D3B5E")]), stroke=GOLD, sw=2)
    card_glyph(s, ex + ew * 0.2, ey + eh * 0.36, ew * 0.6, eh * 0.38, "#F2F5F8", GOLD, "#35577C", sw=1.6)
    waves(s, ex + ew / 2, ey + eh * 0.36, [ew * 0.13, ew * 0.22], GOLD, 2.2, start=-40, end=40)
    # rules around the two text lines
    px, py, pw, ph = R("kAboutProduct")
    s.line(px, py - 14.5, w - 24, py - 14.5, ACCENT, opacity=0.7)
    vx, vy, vw, vh = R("kAboutVersion")
    s.line(px, vy + vh + 14.5, w - 24, vy + vh + 14.5, "#FFFFFF", opacity=0.12)
    # the floor under the close button
    bx, by, bw, bh = R("kAboutSbClose")
    s.rect(0, by - 14, w, h - by + 14, fill="#000000", opacity=0.12)
    s.line(0, by - 14.5, w, by - 14.5, "#000000", opacity=0.35)
    s.line(0, by - 13.5, w, by - 13.5, "#FFFFFF", opacity=0.06)
    outer_border(s)
    return s


def close_button(state):
    _, _, w, h = R("kMessageClose")
    s = Svg(w, h)
    inset = 1.5
    if state == "O":
        s.rect(inset, inset, w - 2 * inset, h - 2 * inset, rx=4, fill=s.linear([(0, "#E0605A"), (1, RED)]),
               stroke="#7E2522")
    elif state == "D":
        s.rect(inset, inset, w - 2 * inset, h - 2 * inset, rx=4, fill=s.linear([(0, RED_DARK), (1, "#C0423C")]),
               stroke="#5E1B19")
    shift = 0.8 if state == "D" else 0
    colour = "#FFFFFF" if state in "OD" else GLYPH
    cx, cy, k = w / 2, h / 2 + shift, 4.2
    s.path(f"M{cx - k:.2f},{cy - k:.2f} L{cx + k:.2f},{cy + k:.2f} M{cx + k:.2f},{cy - k:.2f} L{cx - k:.2f},{cy + k:.2f}",
           stroke=colour, sw=1.9)
    return s


# ---- main form -------------------------------------------------------------------

def main_title():
    _, _, w, h = R("kMainTitle")
    s = Svg(w, h)
    title_strip(s, 0, 0, w, h)
    # a wide soft highlight and the program's emblem at the left
    s.rect(0, 0, w, h / 2, fill="#FFFFFF", opacity=0.03)
    s.circle(30, 28, 19, fill=s.linear([(0, "#3F7FC4"), (1, "#23507F")]), stroke=GOLD, sw=1.5)
    card_glyph(s, 19, 24, 22, 14, "#F2F5F8", GOLD, "#2B4D72", sw=1.1)
    waves(s, 30, 24, [4, 7.5], GOLD, 1.6, start=-40, end=40)
    return s


def main_form():
    x, y, w, h = R("kMainForm")
    s = Svg(w, h)
    s.rect(0, 0, w, h, fill=s.linear([(0, "#2A3441"), (1, FRAME)]))
    # the pages' well
    nx, ny, nw, nh = R("kMainNotebook")
    s.rect(nx - 3.5, ny - 3.5, nw + 7, nh + 7, rx=4, fill="#1A2129", stroke="#3A4758")
    s.rect(nx, ny, nw, nh, fill=PAGE)
    # the page buttons' column
    cx, cy, cw, ch = R("kMainButtonColumn")
    s.rect(cx + 0.5, cy - 3.5, cw - 1, ch + 7, rx=5, fill=s.linear([(0, "#2F3A48"), (1, "#242D38")]),
           stroke="#3A4758")
    sep = (L["kMainSbConfig"][1] + L["kMainSbConfig"][3] + L["kMainGifImage"][1]) / 2 - 6
    s.line(cx + 14, sep + 0.5, cx + cw - 14, sep + 0.5, "#000000", opacity=0.35)
    s.line(cx + 14, sep + 1.5, cx + cw - 14, sep + 1.5, "#FFFFFF", opacity=0.07)
    sep2 = L["kMainSbClose"][1] - 10
    s.line(cx + 14, sep2 + 0.5, cx + cw - 14, sep2 + 0.5, "#000000", opacity=0.35)
    s.line(cx + 14, sep2 + 1.5, cx + cw - 14, sep2 + 1.5, "#FFFFFF", opacity=0.07)
    # the status strip
    sx, sy, sw_, sh = R("kMainStatus")
    s.rect(sx, sy, sw_, sh, fill=s.linear([(0, "#1E252E"), (1, "#171C23")]))
    s.line(sx, sy + 0.5, sx + sw_, sy + 0.5, "#3A4758")
    px = L["kMainLabStatusPort"][0] - 14
    s.line(px + 0.5, sy + 7, px + 0.5, sy + sh - 7, "#3A4758")
    s.circle(8, sy + sh / 2, 2.5, fill=ACCENT)
    outer_border(s)
    return s


def glyph_button(size, state, draw, hover_fill, down_fill, rx=4):
    w, h = size
    s = Svg(w, h)
    if state == "O":
        s.rect(0.5, 0.5, w - 1, h - 1, rx=rx, fill=hover_fill[0], stroke=hover_fill[1])
    elif state == "D":
        s.rect(0.5, 0.5, w - 1, h - 1, rx=rx, fill=down_fill[0], stroke=down_fill[1])
    colour = {"N": GLYPH, "O": "#FFFFFF", "D": "#FFFFFF", "G": GLYPH_OFF}[state]
    draw(s, w, h, colour, 0.8 if state == "D" else 0)
    return s


def min_glyph(s, w, h, colour, shift):
    s.line(w * 0.32, h * 0.68 + shift, w * 0.68, h * 0.68 + shift, colour, sw=2, cap="round")


def exit_glyph(s, w, h, colour, shift):
    k = min(w, h) * 0.2
    cx, cy = w / 2, h / 2 + shift
    s.path(f"M{cx - k:.2f},{cy - k:.2f} L{cx + k:.2f},{cy + k:.2f} M{cx + k:.2f},{cy - k:.2f} L{cx - k:.2f},{cy + k:.2f}",
           stroke=colour, sw=2)


def title_buttons():
    out = {}
    size = L["kMainImageBtn1"][2:]
    for st in "NODG":
        out[f"MINBTN{st}"] = glyph_button(size, st, min_glyph, ("#3B5675", "#557AA3"), ("#2A3F58", "#3F5F84"))
        out[f"EXITBTN{st}"] = glyph_button(size, st, exit_glyph, ("#D0463F", "#E57A74"), ("#A3332E", "#C0554F"))
    return out


def icon_read(s, cx, cy, c):
    card_glyph(s, cx - 15, cy - 4, 30, 19, "none", c, c, sw=1.8)
    waves(s, cx, cy - 4, [5, 10], c, 1.8, start=-45, end=45)


def icon_find(s, cx, cy, c):
    s.circle(cx - 3, cy - 3, 9, stroke=c, sw=2.4)
    s.line(cx + 3.5, cy + 3.5, cx + 11, cy + 11, c, sw=3.4, cap="round")


def icon_config(s, cx, cy, c):
    s.path(gear(cx, cy, 14, 10.5, 8), fill="none", stroke=c, sw=1.8)
    s.circle(cx, cy, 4.5, stroke=c, sw=1.8)


def icon_quit(s, cx, cy, c):
    r = 11
    s.path(f"M{cx - r * math.sin(math.radians(40)):.2f},{cy - r * math.cos(math.radians(40)):.2f} "
           f"A{r},{r} 0 1 0 {cx + r * math.sin(math.radians(40)):.2f},{cy - r * math.cos(math.radians(40)):.2f}",
           stroke=c, sw=2.4)
    s.line(cx, cy - 14, cx, cy - 2, c, sw=2.6, cap="round")


def page_button(state, icon, caption):
    w, h = L["kMainSbReadcard"][2:]
    s = Svg(w, h)
    if state == "O":
        s.rect(6.5, 2.5, w - 13, h - 5, rx=6, fill=s.linear([(0, "#3A5A7E"), (1, "#2C4562")]), stroke="#4E8FD6")
    elif state == "D":
        s.rect(6.5, 2.5, w - 13, h - 5, rx=6, fill=s.linear([(0, "#1E3147"), (1, "#284058")]), stroke="#3C6FA8")
    colour = {"N": GLYPH, "O": "#FFFFFF", "D": "#E6EEF6", "G": GLYPH_OFF}[state]
    shift = 1 if state == "D" else 0
    icon(s, w / 2, 26 + shift, GOLD if state in "OD" else colour)
    s.text(w / 2, 60 + shift, caption, 14, colour, anchor="middle", bold=True)
    return s


def page_buttons():
    out = {}
    for st in "NODG":
        out[f"READBTN{st}"] = page_button(st, icon_read, "读卡")
        out[f"FINDBTN{st}"] = page_button(st, icon_find, "查询")
        out[f"CONFIGBTN{st}"] = page_button(st, icon_config, "设置")
        out[f"QUITBTN{st}"] = page_button(st, icon_quit, "退出")
    return out


def reading_indicator():
    _, _, w, h = R("kMainGifImage")
    s = Svg(w, h)
    cx, cy = w / 2, h / 2
    s.circle(cx, cy, w / 2 - 3, stroke="#3A4758", sw=3)
    r = w / 2 - 3
    arc = (f'<path d="M{cx:.2f},{cy - r:.2f} A{r},{r} 0 0 1 {cx + r:.2f},{cy:.2f}" fill="none" '
           f'stroke="{ACCENT}" stroke-width="3" stroke-linecap="round"/>'
           f'<animateTransform attributeName="transform" type="rotate" from="0 {cx} {cy}" to="360 {cx} {cy}" '
           f'dur="1.4s" repeatCount="indefinite"/>')
    s.add(f"<g>{arc}</g>")
    card_glyph(s, cx - 11, cy - 6, 22, 14, "#F2F5F8", GOLD, "#2B4D72", sw=1)
    return s


# ---- pages -----------------------------------------------------------------------

def page_ground(s):
    s.rect(0, 0, s.w, s.h, fill=s.linear([(0, "#F6F8FB"), (1, PAGE)]))


def panel(s, rect, rx=6, fill=PANEL):
    x, y, w, h = rect
    s.rect(x + 0.5, y + 1.5, w, h, rx=rx, fill="#000000", opacity=0.05)
    s.rect(x + 0.5, y + 0.5, w - 1, h - 1, rx=rx, fill=fill, stroke=PANEL_LINE)


def guilloche(s, x, y, w, h, colour, rows, amp, period, opacity):
    for i in range(rows):
        base = y + h * (i + 0.5) / rows
        pts = []
        steps = 48
        for k in range(steps + 1):
            px = x + w * k / steps
            py = base + amp * math.sin(2 * math.pi * (px - x) / period + i * 0.9)
            pts.append(f"{px:.1f},{py:.1f}")
        s.path("M" + " L".join(pts), stroke=colour, sw=0.7, opacity=opacity)


def card_face(s, rect, tint_top, tint_bottom):
    x, y, w, h = rect
    s.rect(x + 1, y + 3, w, h, rx=11, fill="#000000", opacity=0.10)
    s.rect(x + 0.5, y + 0.5, w - 1, h - 1, rx=11, fill=s.linear([(0, tint_top), (1, tint_bottom)], x2=1, y2=1),
           stroke="#AFC0D0")
    guilloche(s, x + 10, y + 10, w - 20, h - 20, "#7FA6CC", 9, 3.5, 70, 0.22)


def person_silhouette(s, rect, colour, opacity):
    x, y, w, h = rect
    cx = x + w / 2
    s.rect(x + 0.5, y + 0.5, w - 1, h - 1, rx=3, fill="#FFFFFF", stroke="#B7C6D5", opacity=0.7)
    s.circle(cx, y + h * 0.38, w * 0.2, fill=colour, opacity=opacity)
    s.path(f"M{x + w * 0.16:.1f},{y + h - 2:.1f} Q{x + w * 0.18:.1f},{y + h * 0.62:.1f} {cx:.1f},{y + h * 0.62:.1f} "
           f"Q{x + w * 0.82:.1f},{y + h * 0.62:.1f} {x + w * 0.84:.1f},{y + h - 2:.1f} Z", fill=colour, opacity=opacity)


def read_page():
    _, _, w, h = R("kMainNotebook")
    s = Svg(w, h)
    page_ground(s)
    # front
    card_face(s, R("kReadFront"), "#F8FBFD", "#DDE9F3")
    for name, text in (("kReadNameCaption", "姓  名"), ("kReadSexCaption", "性  别"),
                       ("kReadNationCaption", "民  族"), ("kReadBirthCaption", "出  生"),
                       ("kReadAddressCaption", "住  址")):
        s.text_in(R(name), text, 12, CARD_CAPTION)
    s.text_in(R("kReadIdNumCaption"), "公民身份号码", 12, CARD_CAPTION)
    person_silhouette(s, R("kReadPhoto"), "#9FB5CA", 0.35)
    # back
    card_face(s, R("kReadBack"), "#FBF8F1", "#EADFC8")
    emblem(s, *R("kReadEmblem")[:2], R("kReadEmblem")[2])
    s.spaced(R("kReadBackTitle"), "中华人民共和国", 15, "#1E3A5F", bold=True)
    s.spaced(R("kReadBackName"), "居民身份证", 24, "#1E3A5F", bold=True)
    bx, by, bw, bh = R("kReadBack")
    s.line(bx + 20, by + 104.5, bx + bw - 20, by + 104.5, "#C9B58F", opacity=0.8)
    s.text_in(R("kReadAuthorityCaption"), "签发机关", 12, CARD_CAPTION)
    s.text_in(R("kReadValidityCaption"), "有效期限", 12, CARD_CAPTION)
    # additional address
    panel(s, R("kReadAddAddressBox"))
    s.text_in(R("kReadAddAddressCaption"), "追加地址", 12, CARD_CAPTION)
    ax, ay, aw, ah = R("kReadAddAddressBox")
    cx_ = R("kReadAddAddress")[0] - 6
    s.line(cx_ + 0.5, ay + 8, cx_ + 0.5, ay + ah - 8, PANEL_LINE)
    # a faint reader with a card above it, where nothing else is
    rx_, ry_ = w / 2 - 70, 350
    s.rect(rx_, ry_ + 44, 140, 34, rx=8, fill="#C9D6E3", opacity=0.45)
    s.rect(rx_ + 20, ry_ + 52, 100, 6, rx=3, fill="#AFC0D0", opacity=0.6)
    s.rect(rx_ + 28, ry_, 84, 52, rx=6, fill="#FFFFFF", stroke="#B7C6D5", opacity=0.65)
    s.rect(rx_ + 38, ry_ + 14, 18, 14, rx=2, fill=GOLD, opacity=0.45)
    waves(s, w / 2, ry_ - 6, [8, 16], "#9FB5CA", 2, start=-40, end=40, opacity=0.6)
    return s


def find_page():
    _, _, w, h = R("kMainNotebook")
    s = Svg(w, h)
    page_ground(s)
    panel(s, R("kFindSearchGroup"))
    gx, gy, gw, gh = R("kFindSearchGroup")
    for row_y in (44, 76):
        s.line(gx + 10, gy + row_y - 0.5, gx + gw - 10, gy + row_y - 0.5, "#E3E9EF")
    s.rect(gx + 0.5, gy + 6, 3, gh - 12, fill=ACCENT, rx=1.5)
    gx, gy, gw, gh = R("kFindGrid")
    s.rect(gx + 0.5, gy + 1.5, gw, gh, fill="#000000", opacity=0.05)
    s.rect(gx - 0.5, gy - 0.5, gw + 1, gh + 1, fill=PANEL, stroke=PANEL_LINE)
    ax, ay, aw, ah = R("kFindActionRow")
    s.line(ax, ay - 3.5, ax + aw, ay - 3.5, PANEL_LINE)
    return s


def config_page():
    _, _, w, h = R("kMainNotebook")
    s = Svg(w, h)
    page_ground(s)
    panel(s, R("kConfigSettingsGroup"))
    gx, gy, gw, gh = R("kConfigSettingsGroup")
    s.rect(gx + 0.5, gy + 6, 3, gh - 12, fill=ACCENT, rx=1.5)
    for name in ("kConfigPanKeep", "kConfigPanDelay"):
        px, py, pw, ph = R(name)
        s.rect(gx + px + 0.5, gy + py + 0.5, pw - 1, ph - 1, rx=4, fill="#F4F7FA", stroke="#E0E6EC")
    sep = (L["kConfigPanDelay"][1] + L["kConfigPanDelay"][3] + L["kConfigRbSave"][1]) / 2
    s.line(gx + 12, gy + sep + 0.5, gx + gw - 12, gy + sep + 0.5, "#E3E9EF")
    sep = (L["kConfigRbNCyc"][1] + L["kConfigRbNCyc"][3] + L["kConfigPanKeep"][1]) / 2
    s.line(gx + 12, gy + sep + 0.5, gx + gw - 12, gy + sep + 0.5, "#E3E9EF")
    panel(s, R("kConfigTestGroup"))
    gx, gy, gw, gh = R("kConfigTestGroup")
    s.rect(gx + 0.5, gy + 6, 3, gh - 12, fill=GOLD, rx=1.5)
    tx, ty, tw, th = R("kConfigTestOutput")
    s.rect(tx - 0.5, ty - 0.5, tw + 1, th + 1, fill="#FBFCFD", stroke="#D9E0E7")
    return s


# ---- export form and card preview ------------------------------------------------

def outfile_back():
    _, _, w, h = R("kOutFileForm")
    s = Svg(w, h)
    dark_body(s, 0, 0, w, h)
    s.rect(0, 0, 1, L["kOutFileTitle"][3], fill=SLATE_BOTTOM)
    nx, ny, nw, nh = R("kOutFileNote")
    gx, gy, gw, gh = R("kOutFileGauge")
    s.rect(nx - 10, ny - 8, nw + 20, gy + gh - ny + 16, fill="#FFFFFF", opacity=0.04, rx=4)
    outer_border(s)
    return s


def outfile_title():
    _, _, w, h = R("kOutFileTitle")
    s = Svg(w, h)
    title_strip(s, 0, 0, w, h)
    return s


def preview_title():
    _, _, w, h = R("kPreviewTitle")
    s = Svg(w, h)
    s.rect(0, 0, w, h, fill=s.linear([(0, "#55585C"), (1, "#3C3E42")]))
    s.line(0, 0.5, w, 0.5, "#74787D")
    s.rect(0, h - 1, w, 1, fill=s.linear([(0, ACCENT), (1, "#3C3E42")], x2=1, y2=0))
    card_glyph(s, 6, 5, 16, 11, "#E9EEF3", GOLD, "#4A5058", sw=0.9)
    return s


def card_frame():
    _, _, w, h = R("kPreviewCard")
    s = Svg(w, h)
    s.rect(0.5, 0.5, w - 1, h - 1, rx=10, fill=s.linear([(0, "#F1F4F7"), (1, "#DCE3EA")], x2=1, y2=1),
           stroke="#8E979F")
    guilloche(s, 12, 12, w - 24, h - 24, "#9FB5CA", 8, 3, 64, 0.25)
    card_glyph(s, w / 2 - 34, h / 2 - 22, 68, 44, "none", "#C9D3DD", "#AEB9C4", sw=1.6)
    return s


def small_glyph(draw):
    w, h = L["kPreviewClose"][2:]
    s = Svg(w, h)
    draw(s, w, h)
    return s


def pin(pinned):
    """A push pin: upright and gold when pinned, tilted and grey when not."""
    def draw(s, w, h):
        c = GOLD if pinned else GLYPH
        inner = (f'<rect x="5.5" y="1.5" width="7" height="2.6" rx="1" fill="{c}"/>'
                 f'<path d="M6.8,4 L11.2,4 L11.9,9.2 L6.1,9.2 Z" fill="{c}"/>'
                 f'<rect x="3.6" y="9" width="10.8" height="2.2" rx="1.1" fill="{c}"/>'
                 f'<line x1="9" y1="11.2" x2="9" y2="16.8" stroke="{c}" stroke-width="1.4" stroke-linecap="round"/>')
        s.group([inner], transform="" if pinned else "rotate(45 9 9)")
    return small_glyph(draw)


def turn_glyph(s, w, h):
    r = 5.6
    cx, cy = w / 2, h / 2
    s.path(f"M{cx - r:.2f},{cy - 0.5:.2f} A{r},{r} 0 0 1 {cx + r - 0.6:.2f},{cy - 2.4:.2f}", stroke=GLYPH, sw=1.5)
    s.path(f"M{cx + r + 1.4:.2f},{cy - 5.2:.2f} L{cx + r - 0.2:.2f},{cy - 1.6:.2f} L{cx + r - 3.8:.2f},{cy - 3.2:.2f}",
           stroke=GLYPH, sw=1.5)
    s.path(f"M{cx + r:.2f},{cy + 0.5:.2f} A{r},{r} 0 0 1 {cx - r + 0.6:.2f},{cy + 2.4:.2f}", stroke=GLYPH, sw=1.5)
    s.path(f"M{cx - r - 1.4:.2f},{cy + 5.2:.2f} L{cx - r + 0.2:.2f},{cy + 1.6:.2f} L{cx - r + 3.8:.2f},{cy + 3.2:.2f}",
           stroke=GLYPH, sw=1.5)


def print_glyph(s, w, h):
    s.rect(5.5, 2.5, 7, 4, stroke=GLYPH, sw=1.2)
    s.rect(2.5, 6.5, 13, 6, rx=1.5, stroke=GLYPH, sw=1.2)
    s.rect(5.5, 10.5, 7, 5, fill="#3C3E42", stroke=GLYPH, sw=1.2)
    s.circle(13, 8.6, 0.7, fill=GOLD)


def close_glyph(s, w, h):
    k = 4.2
    s.path(f"M{9 - k},{9 - k} L{9 + k},{9 + k} M{9 + k},{9 - k} L{9 - k},{9 + k}", stroke=GLYPH, sw=1.7)


# ---- output ------------------------------------------------------------------------

def pictures():
    out = {
        "MESSAGEBOX": message_box(),
        "ABOUTBOX": about_box(),
        "MAINTITLE": main_title(),
        "MAINFORM": main_form(),
        "GIFIMAGE": reading_indicator(),
        "PAGEREAD": read_page(),
        "PAGEFIND": find_page(),
        "PAGECONFIG": config_page(),
        "OUTFILEBACK": outfile_back(),
        "OUTFILETITLE": outfile_title(),
        "PREVIEWTITLE": preview_title(),
        "CARDFRAME": card_frame(),
        "PIN0": pin(False),
        "PIN1": pin(True),
        "PREVTURN": small_glyph(turn_glyph),
        "PREVPRINT": small_glyph(print_glyph),
        "PREVCLOSE": small_glyph(close_glyph),
    }
    for st in "NOD":
        out[f"CLOSEBTN{st}"] = close_button(st)
    out.update(title_buttons())
    out.update(page_buttons())
    return out


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else HERE
    os.makedirs(target, exist_ok=True)
    pics = pictures()
    for name, svg in sorted(pics.items()):
        with open(os.path.join(target, name + ".svg"), "w", encoding="utf-8", newline="\n") as f:
            f.write(svg.render())
    with open(os.path.join(target, "skin.qrc"), "w", encoding="utf-8", newline="\n") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/skin">\n')
        for name in sorted(pics):
            f.write(f"  <file>{name}.svg</file>\n")
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
