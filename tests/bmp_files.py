"""BMP files written byte by byte for the tests: every kind the player reads, and damaged ones.

A Picture is a colour table and rows of colour indices, top row first. write(picture, kind)
stores it as one kind of BMP; every kind stores the same pixels, so a run with any kind must
show the same frames as a run with the 24-bit files. The channel values in LEVELS survive every
kind exactly (the library keeps 6 bits of a colour table entry and 5 or 6 of a 16-bit pixel).

NEWER lists the forms today's tools write that the library's reader does not take as they are
(newer headers, rows from the top, masks of any order and width, opaque alpha), which write_newer
stores and the player shows. HOSTILE lists damaged and unsupported files, each with the words the
player's refusal must use.
EDGES holds a file at each limit of the player's check, which must play, and one just past it,
which must be refused.

A writer of its own beside bmp.py's: it lays out every field by hand, so it writes what bmp.py
cannot (OS/2 headers, RLE4 and RLE8 with jumps, 16-bit and bit-field pixels, pixel data after a
gap) and files damaged at any byte. bmp.py reads them back where the model needs them.
"""

import struct
from dataclasses import dataclass

LEVELS = (0, 8, 16, 24, 231, 239, 247, 255)
PINK = (255, 0, 255)

# The eight pictures: name, width, height. The background is larger than the screen and of
# odd width, so rows are padded and only its top-left part is shown.
SIZES = [("main.bmp", 643, 481), ("suni1.bmp", 133, 97), ("suni2.bmp", 139, 100),
         ("furo.bmp", 145, 20), ("grass.bmp", 640, 480), ("blood1.bmp", 640, 480),
         ("blood2.bmp", 640, 480), ("blood3.bmp", 640, 480)]
SPRITES = ("suni1.bmp", "suni2.bmp", "furo.bmp", "blood1.bmp", "blood2.bmp", "blood3.bmp")


@dataclass
class Picture:
    width: int
    height: int
    palette: list   # (r, g, b) tuples
    rows: list      # bytes of colour indices, top row first


def make_picture(name, width, height, colours):
    """A picture of `colours` colours with flat areas, stripes and rows of colour 0.

    In the sprites colour 0 is the mask colour, so they have transparent parts."""
    seed = sum(name.encode())
    palette = [PINK if name in SPRITES else (0, 0, 0)]
    while len(palette) < colours:
        i = len(palette) * 37 + seed
        palette.append((LEVELS[i % 8], LEVELS[(i // 8) % 8], LEVELS[(i // 64) % 8]))
    rows = []
    for y in range(height):
        if y % 41 < 5:                       # whole rows of colour 0
            rows.append(bytes(width))
            continue
        band = (y // 9 + seed) % colours
        row = bytearray()
        for x in range(width):
            if x < (y * 7 + seed) % 23:      # a ragged edge of colour 0
                row.append(0)
            elif (x // 13 + y // 11) % 3 == 0:
                row.append(band)             # flat runs
            else:
                row.append((x * 3 + y + seed) % colours)   # every pixel different
        rows.append(bytes(row))
    return Picture(width, height, palette, rows)


def picture_set(colours):
    return {name: make_picture(name, w, h, colours) for name, w, h in SIZES}


def indexed(picture):
    """A picture as the reader gives it (bmp.Picture, of at most 256 colours) as a colour table
    and rows of indices, so that it can be stored as any kind."""
    index, rows = {}, []
    rgb = bytes(picture.rgb)
    for y in range(picture.height):
        row = bytearray()
        for i in range(y * picture.width * 3, (y + 1) * picture.width * 3, 3):
            row.append(index.setdefault(rgb[i:i + 3], len(index)))
        rows.append(bytes(row))
    return Picture(picture.width, picture.height, [tuple(c) for c in index], rows)


# --- file layout ---------------------------------------------------------------------------

def file_header(offset, size):
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset)


def info40(width, height, bits, compression=0, image_size=0, colours=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, image_size,
                       2835, 2835, colours, 0)


def info12(width, height, bits):
    return struct.pack("<IHHHH", 12, width, height, 1, bits)


def padded(row):
    return row + bytes(-len(row) % 4)


def pack_indices(row, bits):
    if bits == 8:
        return bytes(row)
    per_byte = 8 // bits
    out = bytearray()
    for i in range(0, len(row), per_byte):
        b = 0
        for j in range(per_byte):
            b = (b << bits) | (row[i + j] if i + j < len(row) else 0)
        out.append(b)
    return bytes(out)


def rle_rows(p, bits):
    """RLE8 or RLE4 data of a picture, using runs, stored blocks, jumps and an early end."""
    out = bytearray()
    bottom_up = p.rows[::-1]
    last_used = max((y for y, row in enumerate(bottom_up) if any(row)), default=-1)
    y = 0
    while y <= last_used:
        row = bottom_up[y]
        if not any(row) and y < last_used:
            out += b"\x00\x02\x00\x01"       # jump one row up, over a row of colour 0
            y += 1
            continue
        end = len(row)
        while end and row[end - 1] == 0:
            end -= 1                         # the end-of-row code leaves the rest at colour 0
        x = 0
        while x < end:
            n = 1
            while x + n < end and n < 255 and row[x + n] == row[x]:
                n += 1
            if row[x] == 0 and n >= 4:
                out += bytes((0, 2, n, 0))   # jump right over colour 0
            elif n >= 3 or end - x < 3:
                nib = row[x] if bits == 8 else row[x] << 4 | row[x]
                out += bytes((n, nib))
            else:
                n = 3                        # stored pixels until a run of three begins
                while x + n < end and n < 255 and not (
                        x + n + 2 < end and row[x + n] == row[x + n + 1] == row[x + n + 2]):
                    n += 1
                block = pack_indices(row[x:x + n], bits)
                out += bytes((0, n)) + block + bytes(len(block) % 2)
            x += n
        out += b"\x00\x00" if y < last_used else b"\x00\x01"
        y += 1
    if last_used < 0:
        out += b"\x00\x01"
    return bytes(out)


def colour_table(p, entry_bytes):
    return b"".join(bytes((b, g, r)) + bytes(entry_bytes - 3) for r, g, b in p.palette)


def rgb_rows(p, pixel):
    lut = [pixel(*c) for c in p.palette]
    return b"".join(padded(b"".join(lut[i] for i in row)) for row in p.rows[::-1])


def write(p, kind):
    """The picture as one kind of BMP file."""
    w, h = p.width, p.height
    if kind in ("1", "4", "8", "os2-8"):
        bits = 8 if kind == "os2-8" else int(kind)
        data = b"".join(padded(pack_indices(row, bits)) for row in p.rows[::-1])
        if kind == "os2-8":
            table = colour_table(p, 3)
            return file_header(26 + len(table), 26 + len(table) + len(data)) + info12(w, h, 8) + table + data
        table = colour_table(p, 4)
        return (file_header(54 + len(table), 54 + len(table) + len(data))
                + info40(w, h, bits, 0, len(data), len(p.palette)) + table + data)
    if kind in ("rle8", "rle4"):
        bits = 8 if kind == "rle8" else 4
        data = rle_rows(p, bits)
        table = colour_table(p, 4)
        return (file_header(54 + len(table), 54 + len(table) + len(data))
                + info40(w, h, bits, 1 if bits == 8 else 2, len(data), len(p.palette)) + table + data)
    if kind in ("24", "os2-24", "24-gap"):
        data = rgb_rows(p, lambda r, g, b: bytes((b, g, r)))
        if kind == "os2-24":
            return file_header(26, 26 + len(data)) + info12(w, h, 24) + data
        gap = bytes(10) if kind == "24-gap" else b""   # pixel data placed after a gap
        return file_header(54 + len(gap), 54 + len(gap) + len(data)) + info40(w, h, 24) + gap + data
    if kind == "32":
        data = rgb_rows(p, lambda r, g, b: bytes((b, g, r, 0)))
        return file_header(54, 54 + len(data)) + info40(w, h, 32) + data
    if kind == "16":    # uncompressed 16-bit is 5-5-5
        data = rgb_rows(p, lambda r, g, b: struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3))
        return file_header(54, 54 + len(data)) + info40(w, h, 16) + data
    masks = {"16-565": (0xF800, 0x7E0, 0x1F), "16-555": (0x7C00, 0x3E0, 0x1F),
             "32-888": (0xFF0000, 0xFF00, 0xFF)}[kind]
    if kind == "16-565":
        data = rgb_rows(p, lambda r, g, b: struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3))
    elif kind == "16-555":
        data = rgb_rows(p, lambda r, g, b: struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3))
    else:
        data = rgb_rows(p, lambda r, g, b: bytes((b, g, r, 0)))
    bits = 32 if kind == "32-888" else 16
    return (file_header(66, 66 + len(data)) + info40(w, h, bits, 3, len(data))
            + struct.pack("<III", *masks) + data)


# Every kind the player reads, and how many colours a picture of that kind may have.
KINDS = {"1": 2, "4": 16, "8": 16, "rle8": 16, "rle4": 16, "16": 16, "16-565": 16, "16-555": 16,
         "24": 16, "24-gap": 16, "32": 16, "32-888": 16, "os2-8": 16, "os2-24": 16}


# --- the forms today's tools write --------------------------------------------------------

def masked_pixel(masks, alpha=0, opaque=True):
    """A pixel encoder for colour masks of any order and width: each channel keeps its top bits
    (or, wider than 8 bits, repeats them downwards); the alpha bits are all set when opaque."""
    def place(value, mask):
        if not mask:
            return 0
        shift = (mask & -mask).bit_length() - 1
        width = (mask >> shift).bit_length()
        if width <= 8:
            return value >> (8 - width) << shift
        repeated = 0
        for _ in range((width + 7) // 8):
            repeated = repeated << 8 | value
        return repeated >> (-width % 8) << shift

    def pixel(r, g, b):
        a = alpha if opaque else alpha & (alpha << 1)   # one bit short of opaque
        return place(r, masks[0]) | place(g, masks[1]) | place(b, masks[2]) | a
    return pixel


def info_newer(size, width, height, bits, compression=0, colours=0, masks=(0, 0, 0, 0)):
    """A 52-, 56-, 108- or 124-byte header: the 40-byte one, the masks, and (from 108 bytes) a
    colour space of sRGB, its end points and gammas left zero."""
    info = info40(width, height, bits, compression, 0, colours)
    info = struct.pack("<I", size) + info[4:] + struct.pack("<IIII", *masks)[:min(size, 56) - 40]
    if size >= 108:
        info += b"BGRs" + bytes(36 + 12)
    if size == 124:
        info += struct.pack("<IIII", 4, 0, 0, 0)     # intent: pictures; no profile
    return info


def write_newer(p, header=124, bits=24, masks=None, alpha=0, top_down=False, after=b"",
                compression=None, opaque=True):
    """The picture with a newer header (or the 40-byte one), rows in either order, pixels at 16 or
    32 bits with the masks given (placed in the header, or after a 40-byte one), `after` between
    the headers and the pixels (a colour table beside masks, or a gap)."""
    w, h = p.width, p.height
    rows = p.rows if top_down else p.rows[::-1]
    height = -h if top_down else h
    table = b""
    if bits <= 8 and compression in (1, 2):
        data = rle_rows(p, bits)
        table = colour_table(p, 4)
        rows = None
    elif bits <= 8:
        data = b"".join(padded(pack_indices(row, bits)) for row in rows)
        table = colour_table(p, 4)
    elif bits == 24:
        data = b"".join(padded(b"".join(bytes((b, g, r)) for r, g, b in (p.palette[i] for i in row)))
                        for row in rows)
    else:
        plain = (0x7C00, 0x3E0, 0x1F) if bits == 16 else (0xFF0000, 0xFF00, 0xFF)
        encode = masked_pixel(masks or plain, alpha, opaque)
        fmt = "<H" if bits == 16 else "<I"
        lut = [struct.pack(fmt, encode(*c)) for c in p.palette]
        data = b"".join(padded(b"".join(lut[i] for i in row)) for row in rows)
    if compression is None:
        compression = 3 if masks else 0
    all_masks = tuple(masks or (0, 0, 0)) + (alpha,)
    if header == 40:
        info = info40(w, height, bits, compression, len(data), len(p.palette) if table else 0)
        if masks:
            info += struct.pack("<III", *masks) + (struct.pack("<I", alpha) if compression == 6 else b"")
    else:
        info = info_newer(header, w, height, bits, compression, len(p.palette) if table else 0, all_masks)
    offset = 14 + len(info) + len(table) + len(after)
    return file_header(offset, offset + len(data)) + info + table + after + data


RGB565, BGR565 = (0xF800, 0x7E0, 0x1F), (0x1F, 0x7E0, 0xF800)
RGB555, RGB888 = (0x7C00, 0x3E0, 0x1F), (0xFF0000, 0xFF00, 0xFF)
# Every header that carries an alpha mask, at 16 and at 32 bits a pixel: the 56-, 108- and
# 124-byte ones, and four masks after the 40-byte one (compression 6). Label, writer's arguments.
ALPHA_FORMS = [
    ("56-byte header, 1-5-5-5", dict(header=56, bits=16, masks=RGB555, alpha=0x8000)),
    ("56-byte header, 8-8-8-8", dict(header=56, bits=32, masks=RGB888, alpha=0xFF000000)),
    ("version 4, 1-5-5-5", dict(header=108, bits=16, masks=RGB555, alpha=0x8000)),
    ("version 4, 8-8-8-8", dict(header=108, bits=32, masks=RGB888, alpha=0xFF000000)),
    ("version 5, 1-5-5-5", dict(header=124, bits=16, masks=RGB555, alpha=0x8000)),
    ("version 5, 8-8-8-8", dict(header=124, bits=32, masks=RGB888, alpha=0xFF000000)),
    ("alpha masks after the header, 1-5-5-5", dict(header=40, bits=16, masks=RGB555, alpha=0x8000, compression=6)),
    ("alpha masks after the header, 8-8-8-8",
     dict(header=40, bits=32, masks=RGB888, alpha=0xFF000000, compression=6)),
]
# Forms the library's reader does not take as they are, each of which the player shows: label,
# colours of its pictures, the writer's arguments.
NEWER = [
    ("version 5, 8 bits", 16, dict(header=124, bits=8)),
    ("version 5, 4 bits", 16, dict(header=124, bits=4)),
    ("version 5, 1 bit", 2, dict(header=124, bits=1)),
    ("version 5, RLE8", 16, dict(header=124, bits=8, compression=1)),
    ("version 4, RLE4", 16, dict(header=108, bits=4, compression=2)),
    ("version 4, 24 bits", 16, dict(header=108, bits=24)),
    ("version 5, 24 bits, top-down", 16, dict(header=124, bits=24, top_down=True)),
    ("top-down, 8 bits", 16, dict(header=40, bits=8, top_down=True)),
    ("top-down, 24 bits", 16, dict(header=40, bits=24, top_down=True)),
    ("top-down, 5-6-5", 16, dict(header=40, bits=16, masks=RGB565, top_down=True)),
    ("version 5, 5-6-5", 16, dict(header=124, bits=16, masks=RGB565)),
    ("version 4, 5-6-5 blue first", 16, dict(header=108, bits=16, masks=BGR565)),
    ("4-4-4", 16, dict(header=40, bits=16, masks=(0xF00, 0xF0, 0xF))),
    ("5-5-5 with green one bit up", 16, dict(header=40, bits=16, masks=(0xF800, 0x3E0, 0x1F))),
    ("5-6-5 with a colour table", 16, dict(header=40, bits=16, masks=RGB565,
                                           after=b"".join(bytes((LEVELS[i % 8], LEVELS[i // 2], 99, 0))
                                                          for i in range(16)))),
    ("5-6-5 after a gap", 16, dict(header=40, bits=16, masks=RGB565, after=bytes(6))),
    ("32 bits, red in the low byte", 16, dict(header=40, bits=32, masks=(0xFF, 0xFF00, 0xFF0000))),
    ("version 5, 32 bits, red in the top byte, opaque", 16,
     dict(header=124, bits=32, masks=(0xFF000000, 0xFF0000, 0xFF00), alpha=0xFF)),
    ("56-byte header, 10-10-10-2, opaque", 16,
     dict(header=56, bits=32, masks=(0x3FF00000, 0xFFC00, 0x3FF), alpha=0xC0000000)),
    ("52-byte header, 2-10-10 partly", 16, dict(header=52, bits=32, masks=(0x3, 0xFFC00, 0x3FF00000))),
    ("version 5, 32 bits, no masks", 16, dict(header=124, bits=32)),
    # A channel as wide as the pixel: its mask's shift by 32 bits is no shift on every system.
    ("red 32 bits wide", 16, dict(header=40, bits=32, masks=(0xFFFFFFFF, 0, 0))),
] + [(f"{label}, opaque", 16, form) for label, form in ALPHA_FORMS]


# --- damaged and unsupported files -----------------------------------------------------------

def small(colours=16, width=13, height=7):
    return make_picture("furo.bmp", width, height, colours)


def with_header(kind, **fields):
    """A small valid file of one kind with header fields changed (by name)."""
    data = bytearray(write(small(), kind))
    offsets = {"offset": (10, "<I"), "header": (14, "<I"), "width": (18, "<i"), "height": (22, "<i"),
               "bits": (28, "<H"), "compression": (30, "<I"), "colours": (46, "<I")}
    for name, value in fields.items():
        at, fmt = offsets[name]
        struct.pack_into(fmt, data, at, value)
    return bytes(data)


def rle8_file(width, height, data, colours=16):
    p = small(colours)
    table = colour_table(p, 4)
    return (file_header(54 + len(table), 54 + len(table) + len(data))
            + info40(width, height, 8, 1, len(data), colours) + table + data)


def rle4_file(width, height, data):
    p = small(16)
    table = colour_table(p, 4)
    return (file_header(54 + len(table), 54 + len(table) + len(data))
            + info40(width, height, 4, 2, len(data), 16) + table + data)


def header_only(width, height, bits, compression=0, size=None):
    data = file_header(54, 54) + info40(width, height, bits, compression)
    return data if size is None else data + bytes(size - len(data))


def newer_header(size):
    """A valid 24-bit picture with a version 4 (108) or 5 (124) header."""
    p = small()
    data = rgb_rows(p, lambda r, g, b: bytes((b, g, r)))
    extra = bytes(size - 40)
    info = struct.pack("<IiiHHIIiiII", size, p.width, p.height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return file_header(14 + size, 14 + size + len(data)) + info + extra + data


def padded_rle8():
    """13 x 7 RLE8 whose rows are encoded with their padding as pixels, as one common writer does."""
    row = bytes((16, 1)) + b"\x00\x00"
    return rle8_file(13, 7, row * 6 + bytes((16, 1)) + b"\x00\x01")


def truncated(data, keep):
    return data[:keep]


def rle_cut_short(kind):
    """A well-formed RLE file of 40 x 50 pixels, cut halfway through its data."""
    data = write(make_picture("suni1.bmp", 40, 50, 16), kind)
    return data[:(len(data) + 54 + 64) // 2]


def write_crafted_offset(path):
    """A sparse file of just over 2 GiB (a few KB on disk) whose pixel data is declared at
    2^31 + 54 + 1024, holding harmless RLE8 there, and RLE8 with runs past the row right after the
    header, where a reader that counts the bytes to the pixel data in an int reads instead."""
    offset = (1 << 31) + 54 + 1024
    harmless = (run(13, 1) + EOL) * 6 + run(13, 1) + END
    with open(path, "wb") as f:
        f.write(file_header(offset & 0xFFFFFFFF, 0) + info40(13, 7, 8, 1, len(harmless), 16)
                + run(255, 1) * 512 + END)
        f.seek(offset)
        f.write(harmless)


def last_pixel_transparent(data, form):
    """The file with the lowest bit of alpha cleared in the last pixel of the pixel data."""
    offset = struct.unpack_from("<I", data, 10)[0]
    fmt = "<H" if form["bits"] == 16 else "<I"
    at = len(data) - (-small().width * form["bits"] // 8 % 4) - struct.calcsize(fmt)
    assert at >= offset
    data = bytearray(data)
    struct.pack_into(fmt, data, at, struct.unpack_from(fmt, data, at)[0] & ~(form["alpha"] & -form["alpha"]))
    return bytes(data)


# The largest file the player reads: the file header, the largest info header, four colour masks,
# a full colour table and 4 bytes a pixel of the largest picture (2^25 pixels).
LARGEST_FILE = 14 + 124 + 16 + 256 * 4 + 4 * (1 << 25)


def write_largest(path, extra=0):
    """A sparse file of LARGEST_FILE bytes and `extra` more: a small picture at 24 bits, its pixel
    data at the file's very end, so that the library skips all but the last bytes to reach it."""
    p = small()
    data = rgb_rows(p, lambda r, g, b: bytes((b, g, r)))
    size = LARGEST_FILE + extra
    with open(path, "wb") as f:
        f.write(file_header(size - len(data), size) + info40(p.width, p.height, 24, 0, len(data)))
        f.seek(size - len(data))
        f.write(data)


# The player's reason for a picture with transparent pixels, in full.
TRANSPARENT = ("it has transparent pixels (an alpha channel), which the animation does not show: "
               "paint the parts to leave out in the mask colour, magenta (255, 0, 255), and save it without alpha")

# (label, file contents, words of the reason).
HOSTILE = [
    ("empty file", b"", "empty"),
    ("text", b"these are not the pixels you are looking for\n", "not a BMP"),
    ("PNG under a BMP name", b"\x89PNG\r\n\x1a\n" + bytes(60), "a PNG picture, not a BMP file"),
    ("JPEG under a BMP name", b"\xff\xd8\xff\xe0" + bytes(60), "a JPEG picture, not a BMP file"),
    ("header of 100 bytes", with_header("24", header=100), "no kind of BMP has: the file is damaged"),
    ("header cut short", write(small(), "24")[:30], "cut short inside its header"),
    ("OS/2 2.x header", with_header("24", header=64), "save it as a Windows 3.x BMP"),
    ("version 5, cut short in its header", newer_header(124)[:100], "cut short inside its header"),
    ("top-down, size wraps", header_only(65536, -65536, 24, size=4096), "too large"),
    ("top-down RLE8", with_header("rle8", height=-7), "RLE rows stored top row first"),
    ("width 0", with_header("24", width=0), "no pixels"),
    ("height 0", with_header("24", height=0), "no pixels"),
    ("negative width", with_header("24", width=-13), "no pixels"),
    ("65536 x 65536", header_only(65536, 65536, 24, size=4096), "too large"),
    ("32768 x 32768 at 32 bits", header_only(32768, 32768, 32, size=4096), "too large"),
    ("huge height alone", header_only(1, 1 << 30, 8, size=4096), "too large"),
    ("tiny file, large picture", header_only(16384, 16384, 32), "too large"),
    ("tiny file, picture within limits", header_only(4096, 4096, 24, size=60), "cut short"),
    ("0 bits", with_header("24", bits=0), "0 bits a pixel"),
    ("2 bits", with_header("8", bits=2), "2 bits a pixel"),
    ("3 bits", with_header("8", bits=3), "3 bits a pixel"),
    ("7 bits", with_header("8", bits=7), "7 bits a pixel"),
    ("64 bits", with_header("32", bits=64), "64 bits a pixel"),
    ("OS/2 at 16 bits", write(small(), "os2-24")[:24] + struct.pack("<H", 16) + write(small(), "os2-24")[26:],
     "OS/2 header"),
    ("RLE8 at 24 bits", with_header("24", compression=1), "RLE8 compression at 24 bits"),
    ("RLE4 at 8 bits", with_header("rle8", compression=2), "RLE4 compression at 8 bits"),
    ("bitfields at 24 bits", with_header("24", compression=3), "masks at 24 bits"),
    ("JPEG inside", with_header("24", compression=4), "JPEG"),
    ("PNG inside", with_header("24", compression=5), "PNG"),
    ("unknown compression", with_header("24", compression=7), "compression 7"),
    ("no such compression", with_header("24", compression=99), "compression 99, which no kind of BMP has"),
    ("bitfield masks missing", write(small(), "16-565")[:54], "cut short inside its colour masks"),
    ("32-bit masks on 16 bits", write(small(), "16-565")[:54] + struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)
     + write(small(), "16-565")[66:], "16-bit colour masks ff0000-ff00-ff reach past its bits"),
    ("overlapping masks", write_newer(small(), 40, 16, (0xF800, 0xFE0, 0x1F)), "overlap"),
    ("a mask of two runs", write_newer(small(), 124, 32, (0xFF0000, 0xFF00, 0xC3)), "one run of bits"),
    ("empty masks", write_newer(small(), 108, 16, (0, 0, 0)), "all empty"),
    ("version 5 masks cut short", write_newer(small(), 124, 16, RGB565)[:60], "cut short inside its header"),
    ("pixels inside the masks", with_header("16-565", offset=60), "inside its colour masks"),
    ("32 bits, transparent", write_newer(small(), 124, 32, (0xFF0000, 0xFF00, 0xFF), alpha=0xFF000000,
                                         opaque=False), "magenta (255, 0, 255)"),
    ("16 bits, transparent", write_newer(small(), 124, 16, (0x7C00, 0x3E0, 0x1F), alpha=0x8000,
                                         opaque=False), "transparent pixels"),
    ("alpha masks, transparent", write_newer(small(), 40, 32, (0xFF, 0xFF00, 0xFF0000), alpha=0xFF000000,
                                             compression=6, opaque=False), "transparent pixels"),
    ("offset inside the header", with_header("24", offset=20), "inside its header"),
    ("offset far past the end", with_header("24", offset=0x7FFFFFFF), "past the end of the file"),
    ("uncompressed pixels cut short", truncated(write(small(), "24"), 54 + 100), "pixel data is cut short"),
    ("paletted pixels cut short", truncated(write(small(), "8"), 54 + 64 + 40), "pixel data is cut short"),
    ("no colour table", with_header("24", bits=8, offset=54), "without its colour table"),
    ("colour beyond the table", with_header("8", colours=2), "holds only 2"),
    ("RLE8 run past the row end", rle8_file(13, 7, bytes((14, 1)) + b"\x00\x01"), "past the end of a row"),
    ("RLE8 stored block past the row end", rle8_file(13, 7, bytes((0, 15)) + bytes(16) + b"\x00\x01"),
     "past the end of a row"),
    ("RLE8 with row padding as pixels", padded_rle8(), "past the end of a row"),
    ("RLE4 run past the row end", rle4_file(13, 7, bytes((20, 0x12)) + b"\x00\x01"), "past the end of a row"),
    ("RLE4 stored block past the row end", rle4_file(13, 7, bytes((0, 17)) + bytes(10) + b"\x00\x01"),
     "past the end of a row"),
    ("RLE8 without an end", rle8_file(13, 7, bytes((13, 1)) + b"\x00\x00" + bytes((5, 2))), "ends before"),
    ("RLE8 cut inside a stored block", rle8_file(13, 7, bytes((0, 9, 1, 2, 3))), "ends before"),
    ("RLE8 cut inside a jump", rle8_file(13, 7, bytes((0, 2, 1))), "ends before"),
    ("RLE8 cut short", rle_cut_short("rle8"), "ends before"),
    ("RLE4 cut short", rle_cut_short("rle4"), "ends before"),
    ("RLE8 jump below the last row, then a run", rle8_file(13, 7, bytes((0, 2, 0, 9, 3, 1)) + b"\x00\x01"),
     "jump leaves the picture"),
    ("RLE8 jump past the row end", rle8_file(13, 7, bytes((0, 2, 14, 0)) + b"\x00\x01"), "jump leaves"),
    ("RLE8 width 0", rle8_file(0, 7, bytes((3, 1)) + b"\x00\x01"), "no pixels"),
    ("RLE8 height 0", rle8_file(13, 0, bytes((3, 1)) + b"\x00\x01"), "no pixels"),
    ("RLE8 colour beyond the table", rle8_file(13, 7, bytes((3, 200)) + b"\x00\x01"), "colour 200"),
]
# Each alpha form with every pixel one step short of opaque, and opaque but for the last pixel
# stored, at the end of its last row.
HOSTILE += [(f"{label}, transparent", write_newer(small(), opaque=False, **form), TRANSPARENT)
            for label, form in ALPHA_FORMS]
HOSTILE += [(f"{label}, its last pixel transparent", last_pixel_transparent(write_newer(small(), **form), form),
             TRANSPARENT) for label, form in ALPHA_FORMS]


# --- the check's limits: each one met (the file plays) and one past it (refused) -----------

def edge_palette(colours):
    """Distinct colours that every depth keeps, colour 0 black."""
    return [(LEVELS[i % 8], LEVELS[i // 8 % 8], LEVELS[i // 64 % 8]) for i in range(colours)]


def paletted_file(width, height, bits, data, colours, compression=0, table=None):
    """A file of 1, 4 or 8 bits whose header declares `colours` colours and whose table holds them
    (or the bytes given as `table`), with the pixel data given."""
    if table is None:
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in edge_palette(colours))
    return (file_header(54 + len(table), 54 + len(table) + len(data))
            + info40(width, height, bits, compression, len(data), colours) + table + data)


def ramp(width, height, colours, last=None):
    """Rows, top first, that use every colour below `colours`; `last` ends every row when given."""
    rows = [bytes((x + y) % colours for x in range(width)) for y in range(height)]
    return rows if last is None else [row[:-1] + bytes((last,)) for row in rows]


def rows_data(rows, bits, fill=0):
    """Uncompressed pixel data of rows given top first; `fill` is every pixel of the row padding."""
    per_row = (len(rows[0]) * bits + 31) // 32 * 32 // bits
    return b"".join(pack_indices(row + bytes((fill,)) * (per_row - len(row)), bits) for row in rows[::-1])


def uncompressed(bits, colours, rows, fill=0, **file):
    return paletted_file(len(rows[0]), len(rows), bits, rows_data(rows, bits, fill), colours, **file)


EOL, END = b"\x00\x00", b"\x00\x01"


def run(count, code):
    return bytes((count, code))


def jump(right, up):
    return bytes((0, 2, right, up))


def stored(bits, indices, unused=15):
    """A stored block; an RLE4 block's pixel after an odd count, and its padding, are `unused`."""
    if bits == 8:
        return bytes((0, len(indices))) + bytes(indices) + bytes((unused,)) * (len(indices) % 2)
    nibbles = list(indices) + [unused] * (-len(indices) % 4)
    return bytes((0, len(indices))) + bytes(a << 4 | b for a, b in zip(nibbles[0::2], nibbles[1::2]))


def rle(bits, data, colours, width=13, height=7):
    return paletted_file(width, height, bits, data, colours, 1 if bits == 8 else 2)


def shown_rle8(width, height, colours=16):
    """RLE8 of a picture larger than the screen: colour 0 jumped over up to the 480 rows shown,
    then those rows in runs of colour, 64 pixels (or the width) long."""
    data, line = bytearray(), height - 1
    while line > 479:
        up = min(255, line - 479)
        data += jump(0, up)
        line -= up
    for line in range(line, -1, -1):
        for x in range(0, min(width, 640), 64):
            data += run(min(64, width - x), (x // 64 + line // 16) % colours)
        data += EOL if line else END
    return rle(8, bytes(data), colours, width, height)


def os2_paletted(rows, colours):
    """An OS/2 file of 8 bits with a table of `colours` entries."""
    table = b"".join(bytes((b, g, r)) for r, g, b in edge_palette(colours))
    data = rows_data(rows, 8)
    return file_header(26 + len(table), 26 + len(table) + len(data)) + info12(13, 7, 8) + table + data


def with_pixel(rows, x, y, index):
    rows = list(rows)
    rows[y] = rows[y][:x] + bytes((index,)) + rows[y][x + 1:]
    return rows


def short_table(full, partial):
    """A colour table of `full` entries and `partial` bytes of one more: three of them are read as a colour."""
    entries = [bytes((b, g, r, 0)) for r, g, b in edge_palette(full + 1)]
    return b"".join(entries[:full]) + entries[full][:partial]


# (label, file contents, None when it plays, or the words of its refusal), each case at a limit
# of the check or one past it. The one-past cases of an RLE8 run (14) and an RLE8 jump right
# (to 14) are in HOSTILE.
TOO_LARGE = "too large"
PAST_ROW = "past the end of a row"
JUMP_OUT = "jump leaves the picture"
RLE8_RAMP = list(range(3, 16))   # 13 pixels up to the table's last colour
RLE4_RAMP = [(x * 3) % 5 for x in range(12)] + [4]
EDGES = [
    # Sizes. At 8 bits with a short table every row is read whole for its colours.
    ("width 16384", uncompressed(8, 16, ramp(16384, 1, 16)), None),
    ("width 16385", uncompressed(8, 16, ramp(16385, 1, 16)), TOO_LARGE),
    ("height 16384", shown_rle8(1, 16384), None),
    ("height 16385", shown_rle8(1, 16385), TOO_LARGE),
    ("16384 x 2048, every pixel allowed", shown_rle8(16384, 2048), None),
    ("12153 x 2761, one pixel more", rle(8, END, 16, 12153, 2761), TOO_LARGE),

    # Colours of uncompressed rows: the table's last colour, and one more. Odd widths, so that
    # the row padding, which the library never shows, holds pixels of colours beyond the table.
    ("1 bit, 1 colour, padding set", uncompressed(1, 1, ramp(13, 7, 1), fill=1), None),
    ("1 bit, 1 colour, last pixel 1", uncompressed(1, 1, with_pixel(ramp(13, 7, 1), 12, 3, 1)),
     "colour 1, but the colour table holds only 1"),
    ("4 bits, 5 colours, last pixel 4, padding set", uncompressed(4, 5, ramp(13, 7, 5, last=4), fill=15), None),
    ("4 bits, 5 colours, last pixel 5", uncompressed(4, 5, ramp(13, 7, 5, last=5)),
     "colour 5, but the colour table holds only 5"),
    ("4 bits, a table of 4 colours and 3 bytes",
     uncompressed(4, 0, ramp(13, 7, 5), table=short_table(4, 3)), None),
    ("4 bits, a table of 4 colours and 2 bytes",
     uncompressed(4, 0, ramp(13, 7, 5), table=short_table(4, 2)), "colour 4, but the colour table holds only 4"),
    ("8 bits, 16 colours, padding set", uncompressed(8, 16, ramp(13, 7, 16), fill=255), None),
    ("8 bits, 16 colours, a pixel 16", uncompressed(8, 16, with_pixel(ramp(13, 7, 16), 6, 2, 16)),
     "colour 16, but the colour table holds only 16"),
    ("OS/2, 5 colours, a pixel 5", os2_paletted(with_pixel(ramp(13, 7, 5), 0, 6, 5), 5),
     "colour 5, but the colour table holds only 5"),

    # RLE8: runs and stored blocks to the row's end and one past, from its start and from
    # within, jumps to its last pixel and past, colours to the table's last and one past.
    ("RLE8 run of the row's width", rle(8, run(13, 15) + END, 16), None),
    ("RLE8 stored block of the row's width", rle(8, stored(8, RLE8_RAMP, unused=255) + END, 16), None),
    ("RLE8 stored block one past", rle(8, stored(8, RLE8_RAMP + [1]) + END, 16), PAST_ROW),
    ("RLE8 run, then a stored block to the row's end",
     rle(8, run(5, 2) + stored(8, range(8, 16)) + END, 16), None),
    ("RLE8 run, then a stored block one past", rle(8, run(5, 2) + stored(8, range(7, 16)) + END, 16), PAST_ROW),
    ("RLE8 stored block, then a run one past", rle(8, stored(8, range(8, 16)) + run(6, 2) + END, 16), PAST_ROW),
    ("RLE8 jump to the last pixel", rle(8, jump(12, 0) + run(1, 9) + EOL + run(13, 4) + END, 16), None),
    ("RLE8 jump to the row's end", rle(8, jump(13, 0) + EOL + run(13, 4) + END, 16), None),
    ("RLE8 jump to the last pixel, then a run of 2", rle(8, jump(12, 0) + run(2, 9) + END, 16), PAST_ROW),
    ("RLE8 jump up to the top row", rle(8, jump(3, 6) + run(10, 7) + END, 16), None),
    ("RLE8 jump up past the top row", rle(8, jump(3, 7) + run(10, 7) + END, 16), JUMP_OUT),
    ("RLE8 run of colour 16", rle(8, run(13, 16) + END, 16), "colour 16, but the colour table holds only 16"),
    ("RLE8 stored colour 16", rle(8, stored(8, [3, 16, 4]) + END, 16),
     "colour 16, but the colour table holds only 16"),

    # RLE4: the same, with the colours of a run in turn and two pixels in a stored byte.
    ("RLE4 run of the row's width", rle(4, run(13, 0x34) + END, 5), None),
    ("RLE4 run one past", rle(4, run(14, 0x34) + END, 5), PAST_ROW),
    ("RLE4 stored block of the row's width", rle(4, stored(4, RLE4_RAMP) + END, 5), None),
    ("RLE4 stored block one past", rle(4, stored(4, RLE4_RAMP + [1]) + END, 5), PAST_ROW),
    ("RLE4 run, then a stored block to the row's end",
     rle(4, run(5, 0x12) + stored(4, RLE4_RAMP[:8]) + END, 5), None),
    ("RLE4 run, then a stored block one past",
     rle(4, run(5, 0x12) + stored(4, RLE4_RAMP[:9]) + END, 5), PAST_ROW),
    ("RLE4 jump to the last pixel", rle(4, jump(12, 0) + run(1, 0x40) + EOL + run(13, 0x21) + END, 5), None),
    ("RLE4 jump to the row's end", rle(4, jump(13, 0) + EOL + run(13, 0x21) + END, 5), None),
    ("RLE4 jump past the row's end", rle(4, jump(14, 0) + EOL + run(13, 0x21) + END, 5), JUMP_OUT),
    ("RLE4 jump up to the top row", rle(4, jump(3, 6) + run(10, 0x43) + END, 5), None),
    ("RLE4 jump up past the top row", rle(4, jump(3, 7) + run(10, 0x43) + END, 5), JUMP_OUT),
    ("RLE4 run of one pixel, its unused colour 5", rle(4, run(1, 0x45) + END, 5), None),
    ("RLE4 run of two, its second colour 5", rle(4, run(2, 0x45) + END, 5),
     "colour 5, but the colour table holds only 5"),
    ("RLE4 run, its first colour 5", rle(4, run(1, 0x54) + END, 5), "colour 5, but the colour table holds only 5"),
    ("RLE4 stored, odd count, its unused pixel 15", rle(4, stored(4, [4, 1, 4], unused=15) + END, 5), None),
    ("RLE4 stored, odd count, its last pixel 5", rle(4, stored(4, [4, 1, 5], unused=0) + END, 5),
     "colour 5, but the colour table holds only 5"),
    ("RLE4 stored, its second pixel 5", rle(4, stored(4, [4, 5, 4, 4], unused=0) + END, 5),
     "colour 5, but the colour table holds only 5"),
]
