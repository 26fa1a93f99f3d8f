#!/usr/bin/env python3
"""Turns a bitmap font of the X11 PCF format (optionally gzip-compressed) into a C++ source of
the toolkit's compiled text-font format: 1 bit per pixel, glyph boxes as the source gives them,
the letters of the chosen ranges that the source has, one character map per run of letters.

Example:
    fontgen.py --pcf /usr/share/fonts/X11/misc/6x9.pcf.gz --name lv_font_mira_regular_5 \\
        --line-height 9 --base-line 2 --range 0x20-0x7e --range 0xa0-0xff \\
        --range 0x400-0x4ff --licence "Public domain font.  Share and enjoy." -o out.cpp
"""
import argparse
import gzip
import struct
import sys

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_COMPRESSED_METRICS = 0x100


class PcfError(Exception):
    pass


class Table:
    """One table of the file: its format word decides the byte order of what follows."""

    def __init__(self, data, offset, size):
        # Some writers round a table's size up past the end of the file: the reads below
        # check what is really there.
        self.data = data[offset:offset + size]
        if len(self.data) < 4:
            raise PcfError("table outside the file")
        self.format = struct.unpack_from("<I", self.data, 0)[0]
        self.order = ">" if self.format & 4 else "<"
        self.pos = 4

    def read(self, fmt):
        fmt = self.order + fmt
        if self.pos + struct.calcsize(fmt) > len(self.data):
            raise PcfError("table truncated")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += struct.calcsize(fmt)
        return values if len(values) > 1 else values[0]


class Glyph:
    def __init__(self, lsb, rsb, width, ascent, descent):
        self.lsb, self.rsb, self.width = lsb, rsb, width
        self.ascent, self.descent = ascent, descent
        self.rows = []  # each row a list of 0/1, box width long


def load_pcf(path):
    raw = open(path, "rb").read()
    if raw[:2] == b"\x1f\x8b":
        raw = gzip.decompress(raw)
    if raw[:4] != b"\x01fcp":
        raise PcfError("not a PCF file")
    count = struct.unpack_from("<I", raw, 4)[0]
    tables = {}
    for i in range(count):
        kind, _fmt, size, offset = struct.unpack_from("<IIII", raw, 8 + 16 * i)
        tables[kind] = (offset, size)
    for need in (PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS):
        if need not in tables:
            raise PcfError("missing table 0x%x" % need)

    t = Table(raw, *tables[PCF_METRICS])
    glyphs = []
    if t.format & PCF_COMPRESSED_METRICS:
        for _ in range(t.read("H")):
            m = [v - 0x80 for v in t.read("BBBBB")]
            glyphs.append(Glyph(*m))
    else:
        for _ in range(t.read("I")):
            m = t.read("hhhhhH")
            glyphs.append(Glyph(*m[:5]))

    t = Table(raw, *tables[PCF_BITMAPS])
    n = t.read("I")
    if n != len(glyphs):
        raise PcfError("bitmap and metric counts differ")
    offsets = [t.read("I") for _ in range(n)]
    sizes = [t.read("I") for _ in range(4)]
    pad_index = t.format & 3
    bits_base = t.pos
    pad = 1 << pad_index
    msb_bit = bool(t.format & 8)
    msb_byte = bool(t.format & 4)
    unit = 1 << ((t.format >> 4) & 3)
    data = t.data[bits_base:bits_base + sizes[pad_index]]
    for g, off in zip(glyphs, offsets):
        w, h = g.rsb - g.lsb, g.ascent + g.descent
        stride = (w + 8 * pad - 1) // (8 * pad) * pad
        for y in range(max(h, 0)):
            row = bytearray(data[off + y * stride:off + (y + 1) * stride])
            if len(row) < stride:
                raise PcfError("bitmap truncated")
            if unit > 1 and msb_byte != msb_bit:
                for k in range(0, stride, unit):
                    row[k:k + unit] = row[k:k + unit][::-1]
            bits = []
            for x in range(w):
                byte = row[x >> 3]
                bits.append((byte >> (7 - (x & 7))) & 1 if msb_bit else (byte >> (x & 7)) & 1)
            g.rows.append(bits)

    t = Table(raw, *tables[PCF_BDF_ENCODINGS])
    min2, max2, min1, max1, _default = t.read("hhhhh")
    letters = {}
    for b1 in range(min1, max1 + 1):
        for b2 in range(min2, max2 + 1):
            index = t.read("H")
            if index != 0xFFFF and index < len(glyphs):
                letters[(b1 << 8) | b2] = glyphs[index]

    accel = tables.get(PCF_BDF_ACCELERATORS) or tables.get(PCF_ACCELERATORS)
    if not accel:
        raise PcfError("missing accelerators")
    t = Table(raw, *accel)
    t.read("8B")
    ascent, descent = t.read("ii")
    return letters, ascent, descent


def parse_range(text):
    lo, _, hi = text.partition("-")
    lo = int(lo, 0)
    return lo, int(hi, 0) if hi else lo


def runs(codes):
    out = []
    for c in codes:
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def emit(args, letters, ascent, descent):
    codes = sorted(c for c in letters if any(lo <= c <= hi for lo, hi in args.ranges))
    if not codes:
        raise PcfError("the ranges select no letter of the font")
    for c in codes:
        g = letters[c]
        if g.ascent > args.line_height - args.base_line or g.descent > args.base_line:
            raise PcfError("U+%04X does not fit the line" % c)
    name = args.name
    lines = [
        "// Generated by tools/fontgen/fontgen.py; do not edit.",
        "// Source: %s (%s), ascent %d, descent %d." % (args.font_name, args.source_label,
                                                        ascent, descent),
        "// Licence of the source font: %s" % args.licence,
        "// Line height %d, base line %d, %d letters, 1 bit per pixel." % (
            args.line_height, args.base_line, len(codes)),
        '#include "lvgl.h"',
        "",
        "namespace {",
        "",
        "const uint8_t glyph_bitmap[] = {",
    ]
    dsc = ["    {0, 0, 0, 0, 0, 0},"]
    index = 0
    for c in codes:
        g = letters[c]
        bits = [b for row in g.rows for b in row]
        packed = []
        for k in range(0, len(bits), 8):
            chunk = bits[k:k + 8] + [0] * (8 - len(bits[k:k + 8]))
            packed.append(sum(b << (7 - i) for i, b in enumerate(chunk)))
        w, h = g.rsb - g.lsb, g.ascent + g.descent
        if packed:
            lines.append("    /* U+%04X */ %s," % (c, ", ".join("0x%02x" % b for b in packed)))
        dsc.append("    {%d, %d, %d, %d, %d, %d}, /* U+%04X */" % (
            index, g.width * 16, w, h, g.lsb, -g.descent, c))
        index += len(packed)
    if index == 0:
        lines.append("    0x00,")
    lines.append("};")
    lines.append("")
    lines.append("const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {")
    lines.extend(dsc)
    lines.append("};")
    lines.append("")
    lines.append("const lv_font_fmt_txt_cmap_t cmaps[] = {")
    gid = 1
    cmap_runs = runs(codes)
    for lo, hi in cmap_runs:
        lines.append("    {0x%04x, %d, %d, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY, nullptr}," %
                     (lo, hi - lo + 1, gid))
        gid += hi - lo + 1
    lines.append("};")
    lines.append("")
    lines.append("const lv_font_fmt_txt_dsc_t font_dsc = {")
    lines.append("    glyph_bitmap, glyph_dsc, %d, cmaps, %d, 1, nullptr, 0, 0};" % (
        len(codes) + 1, len(cmap_runs)))
    lines.append("")
    lines.append("} // namespace")
    lines.append("")
    lines.append("extern \"C\" const lv_font_t %s = {" % name)
    lines.append("    lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, %d, %d, &font_dsc, "
                 "nullptr, nullptr};" % (args.line_height, args.base_line))
    return "\n".join(lines) + "\n"


def main(argv):
    p = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--pcf", required=True, help="the source font, PCF, gzip-compressed or not")
    p.add_argument("--name", required=True, help="the C name of the font, e.g. lv_font_x_5")
    p.add_argument("--line-height", type=int, required=True, help="line height in pixels")
    p.add_argument("--base-line", type=int, required=True,
                   help="pixels from the bottom of the line to the base line")
    p.add_argument("--range", action="append", required=True, dest="ranges", type=parse_range,
                   help="letters to take, FIRST-LAST or ONE (decimal or 0x hex), repeatable")
    p.add_argument("--font-name", default="", help="the source font's name for the header")
    p.add_argument("--licence", required=True, help="the source font's licence for the header")
    p.add_argument("--source-label", default="", help="where the source came from (a package)")
    p.add_argument("-o", "--output", required=True, help="the C++ file to write")
    args = p.parse_args(argv)
    try:
        letters, ascent, descent = load_pcf(args.pcf)
        if not args.font_name:
            args.font_name = args.pcf
        text = emit(args, letters, ascent, descent)
    except (OSError, PcfError) as e:
        print("fontgen: %s: %s" % (args.pcf, e), file=sys.stderr)
        return 1
    with open(args.output + ".tmp", "w") as out:
        out.write(text)
    import os
    os.replace(args.output + ".tmp", args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
