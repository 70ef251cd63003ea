"""Reads the bitmaps of an X11 PCF font (the misc-fixed fonts that Debian's
xfonts-base ships), for make_rom.py."""
import gzip
import struct

PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8


def _fmt(fmt):
    return '>' if fmt & 4 else '<'


def read_pcf(path):
    data = gzip.open(path).read() if path.endswith('.gz') else open(path, 'rb').read()
    assert data[:4] == b'\x01fcp', 'not a PCF font'
    (count,) = struct.unpack_from('<I', data, 4)
    tables = {}
    for i in range(count):
        typ, fmt, size, offset = struct.unpack_from('<IIII', data, 8 + 16 * i)
        tables[typ] = (fmt, offset)

    fmt, off = tables[PCF_METRICS]
    (fmt,) = struct.unpack_from('<I', data, off)
    e = _fmt(fmt)
    metrics = []
    if fmt & 0x100:  # compressed
        (n,) = struct.unpack_from(e + 'H', data, off + 4)
        for i in range(n):
            l, r, w, a, d = struct.unpack_from('5B', data, off + 6 + 5 * i)
            metrics.append((l - 0x80, r - 0x80, w - 0x80, a - 0x80, d - 0x80))
    else:
        (n,) = struct.unpack_from(e + 'I', data, off + 4)
        for i in range(n):
            metrics.append(struct.unpack_from(e + '5h', data, off + 8 + 12 * i)[:5])

    fmt, off = tables[PCF_BITMAPS]
    (fmt,) = struct.unpack_from('<I', data, off)
    e = _fmt(fmt)
    (n,) = struct.unpack_from(e + 'I', data, off + 4)
    offsets = struct.unpack_from(e + '%dI' % n, data, off + 8)
    sizes = struct.unpack_from(e + '4I', data, off + 8 + 4 * n)
    pad = 1 << (fmt & 3)
    bits = data[off + 8 + 4 * n + 16:]
    msbit = bool(fmt & 8)

    fmt, off = tables[PCF_BDF_ENCODINGS]
    (fmt,) = struct.unpack_from('<I', data, off)
    e = _fmt(fmt)
    min2, max2, min1, max1, default = struct.unpack_from(e + '5H', data, off + 4)
    cols = max2 - min2 + 1
    rows = max1 - min1 + 1
    index = struct.unpack_from(e + '%dH' % (cols * rows), data, off + 14)

    fmt, off = tables.get(PCF_BDF_ACCELERATORS, tables.get(1 << 1))
    (fmt,) = struct.unpack_from('<I', data, off)
    e = _fmt(fmt)
    font_ascent, font_descent = struct.unpack_from(e + 'ii', data, off + 12)

    glyphs = {}
    for b1 in range(rows):
        for b2 in range(cols):
            g = index[b1 * cols + b2]
            if g == 0xFFFF:
                continue
            code = ((b1 + min1) << 8) | (b2 + min2)
            l, r, w, a, d = metrics[g]
            stride = (((r - l) + pad * 8 - 1) // (pad * 8)) * pad
            rows_out = []
            for y in range(a + d):
                row = 0
                for x in range(r - l):
                    byte = bits[offsets[g] + y * stride + x // 8]
                    bit = (byte >> (7 - x % 8)) & 1 if msbit else (byte >> (x % 8)) & 1
                    if bit:
                        row |= 1 << x
                rows_out.append(row)
            glyphs[code] = (l, font_ascent - a, rows_out)
    return glyphs, font_ascent, font_descent
