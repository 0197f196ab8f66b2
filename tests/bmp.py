"""Reads and writes Windows BMP files, for the model and the tests' own pictures.

A picture here is its width, its height and its pixels as 8-bit RGB, row by
row from the top. Paletted files (1, 4 and 8 bits) and true-colour files
(24 and 32 bits) are read and written, stored bottom-up or top-down; run-length
encoded files (RLE8 and RLE4, bottom-up) are read too, and so are 16- and
32-bit files with colour masks of any order and width (each channel widened
to 8 bits by repeating its bits downwards, its alpha not read), with the
OS/2 header, the Windows 3.x one or any of the newer ones. A picture read
also tells how its file stores it (header size, bits, compression, colour
table).

The one reader of the tests. bmp_files.py writes files byte by byte on its
own: every kind the library reads, and damaged ones, from a colour table and
indices; this writer takes pictures of any number of colours (the noise of
picture_sets.py) and writes the top-down files that only ImageMagick reads
back (test_bmp.py).
"""

import struct
from dataclasses import dataclass, field


@dataclass
class Picture:
    width: int
    height: int
    rgb: bytes            # width * height * 3 bytes, top row first
    paletted: bool = False
    # As read from a file:
    bits: int = 0
    compression: int = 0
    header_size: int = 0
    top_down: bool = False
    palette: list = field(default_factory=list)   # the colour table as stored, (r, g, b) bytes

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


def _row_size(width, bits):
    return (width * bits + 31) // 32 * 4


def _widen_channel(value, width):
    """A channel of `width` bits as 8 bits: its top 8, or its bits repeated downwards (as the
    library widens 5 and 6 bits)."""
    if width >= 8:
        return value >> (width - 8)
    wide, filled = 0, 0
    while filled < 8:
        wide, filled = wide << width | value, filled + width
    return wide >> (filled - 8) & 0xFF


def _channel_table(mask):
    """The 8-bit values of every value the pixel can hold in the mask's bits (a table of the
    shifted channel values)."""
    if not mask:
        return 0, [0]
    shift = (mask & -mask).bit_length() - 1
    width = (mask >> shift).bit_length()
    if width > 8:   # only the top 8 bits count: a table of 256, however wide the channel
        return shift + width - 8, list(range(256))
    return shift, [_widen_channel(v, width) for v in range(1 << width)]


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP file")
    offset, header_size = struct.unpack_from("<II", data, 10)
    if header_size == 12:
        width, height, planes, bits = struct.unpack_from("<HHHH", data, 18)
        compression, colours, entry = 0, 0, 3
    elif header_size in (40, 52, 56, 108, 124):
        width, height, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
        colours, = struct.unpack_from("<I", data, 46)
        entry = 4
    else:
        raise ValueError(f"{path}: header of {header_size} bytes is not read here")
    rle = {1: 8, 2: 4}.get(compression)
    if compression not in (0, 1, 2, 3, 6) or (rle and (bits != rle or height < 0)):
        raise ValueError(f"{path}: compression {compression} at {bits} bits is not read here")
    top_down = height < 0
    height = abs(height)

    palette = None
    masks = None
    if bits <= 8:
        colours = colours or 1 << bits
        start = 14 + header_size
        # Entries are stored blue, green, red (and a filler, but for OS/2).
        palette = [bytes((data[start + entry * i + 2], data[start + entry * i + 1], data[start + entry * i]))
                   for i in range(colours)]
    elif bits in (16, 32):
        # Masks stand in the header from 52 bytes on, or follow the 40-byte one; none: 5-5-5, 8-8-8.
        masks = struct.unpack_from("<III", data, 54) if compression in (3, 6) else \
            (0x7C00, 0x3E0, 0x1F) if bits == 16 else (0xFF0000, 0xFF00, 0xFF)
    elif bits != 24:
        raise ValueError(f"{path}: {bits} bits per pixel are not read here")

    stored = dict(bits=bits, compression=compression, header_size=header_size, top_down=top_down,
                  palette=palette or [])
    if compression in (1, 2):
        return Picture(width, height, _colours(_rle(data[offset:], width, height, bits), palette),
                       paletted=True, **stored)

    stride = _row_size(width, bits)
    rows = [None] * height
    colours = _MaskedColours(masks) if masks else None
    unpacked = _unpacker(bits) if bits <= 8 else None
    for n in range(height):
        line = data[offset + n * stride: offset + (n + 1) * stride]
        if bits == 24:
            row = bytearray(line[:width * 3])
            row[0::3], row[2::3] = row[2::3], row[0::3]
        elif masks == (0xFF0000, 0xFF00, 0xFF):
            row = bytearray(width * 3)
            row[0::3] = line[2:width * 4:4]
            row[1::3] = line[1:width * 4:4]
            row[2::3] = line[0:width * 4:4]
        elif masks:
            values = struct.unpack_from("<%d%s" % (width, "H" if bits == 16 else "I"), line)
            row = b"".join(map(colours.__getitem__, values))
        else:
            row = _colours(unpacked(line, width), palette)
        rows[n if top_down else height - 1 - n] = bytes(row)
    return Picture(width, height, b"".join(rows), paletted=bits <= 8, **stored)


class _MaskedColours(dict):
    """The RGB bytes of each pixel value of the masks, worked out the first time it is met: a
    picture holds far fewer colours than pixels."""

    def __init__(self, masks):
        super().__init__()
        self.channels = [(mask, *_channel_table(mask)) for mask in masks]

    def __missing__(self, value):
        rgb = self[value] = bytes(table[(value & mask) >> shift] for mask, shift, table in self.channels)
        return rgb


def _unpacker(bits):
    """Splits a row of 1, 2, 4 or 8-bit colour indices into one byte an index, leftmost pixel in
    the high bits."""
    per_byte, mask = 8 // bits, (1 << bits) - 1
    split = [bytes(byte >> (8 - bits * (k + 1)) & mask for k in range(per_byte)) for byte in range(256)]

    def unpack(line, width):
        indices = bytes(line[:width]) if bits == 8 else b"".join(map(split.__getitem__, line))[:width]
        if len(indices) < width:
            raise ValueError("a row of colour indices ends early")
        return indices
    return unpack


def _colours(indices, palette):
    """The RGB bytes of colour indices (a picture of millions of pixels is read in a moment)."""
    if indices and max(indices) >= len(palette):
        raise ValueError(f"colour {max(indices)} is beyond the colour table of {len(palette)}")
    out = bytearray(len(indices) * 3)
    for c in range(3):
        out[c::3] = indices.translate(bytes(p[c] for p in palette) + bytes(256 - len(palette)))
    return bytes(out)


def _rle(data, width, height, bits):
    """The colour indices of RLE8 or RLE4 data, top row first; pixels it leaves out are colour 0.

    An RLE4 run alternates the two colours of its byte; a stored block holds two pixels a byte."""
    rows = [bytearray(width) for _ in range(height)]
    x, y, i = 0, height - 1, 0
    while y >= 0:
        count, code = data[i], data[i + 1]
        i += 2
        if count:
            pair = bytes((code,)) * 2 if bits == 8 else bytes((code >> 4, code & 15))
            rows[y][x:x + count] = (pair * count)[:count]
            x += count
        elif code == 0:
            x, y = 0, y - 1
        elif code == 1:
            break
        elif code == 2:
            x, y = x + data[i], y - data[i + 1]
            i += 2
        elif bits == 8:
            rows[y][x:x + code] = data[i:i + code]
            x += code
            i += code + code % 2
        else:
            stored = data[i:i + (code + 3) // 4 * 2]
            rows[y][x:x + code] = bytes(n for b in stored for n in (b >> 4, b & 15))[:code]
            x += code
            i += len(stored)
        if x > width:
            raise ValueError("an RLE run goes past the end of a row")
    return b"".join(bytes(row) for row in rows)


def write(path, picture, bits=24, top_down=False, filler=0):
    """Writes the picture; paletted depths need no more colours than they hold.

    filler is the fourth byte of every 32-bit pixel.
    """
    width, height, rgb = picture.width, picture.height, bytes(picture.rgb)
    stride = _row_size(width, bits)
    palette = b""
    index = {}
    if bits <= 8:
        for i in range(0, len(rgb), 3):
            colour = rgb[i:i + 3]
            if colour not in index:
                index[colour] = len(index)
        if len(index) > 1 << bits:
            raise ValueError(f"{len(index)} colours do not fit in {bits} bits")
        palette = b"".join(bytes((c[2], c[1], c[0], 0)) for c in index)
    elif bits not in (24, 32):
        raise ValueError(f"{bits} bits per pixel are not written here")

    lines = []
    for y in range(height):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        if bits == 24:
            line = bytearray(row)
            line[0::3], line[2::3] = row[2::3], row[0::3]
        elif bits == 32:
            line = bytearray(width * 4)
            line[0::4], line[1::4], line[2::4] = row[2::3], row[1::3], row[0::3]
            line[3::4] = bytes((filler,)) * width
        else:
            per_byte = 8 // bits
            line = bytearray(stride)
            for x in range(width):
                shift = 8 - bits * (x % per_byte + 1)
                line[x // per_byte] |= index[row[x * 3:x * 3 + 3]] << shift
        line += bytes(stride - len(line))
        lines.append(bytes(line))
    if not top_down:
        lines.reverse()
    pixels = b"".join(lines)

    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0,
                       len(pixels), 2835, 2835, len(index), 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + pixels)
