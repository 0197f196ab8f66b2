#!/usr/bin/env python3
"""Writes src/escaped_characters.h, the characters a shown name escapes, from
the Unicode data (Debian's unicode-data package):

    tools/escaped_characters.py [DATA_DIR] > src/escaped_characters.h

DATA_DIR is /usr/share/unicode by default. The table is kept in the source,
so that building the programs needs no Unicode data; a test writes it again
from the installed data and compares.
"""

import os
import re
import sys

# The characters that draw nothing or look like a space yet are none, and
# those that act on a screen: the data's control characters, its White_Space
# characters but the space itself, and its Default_Ignorable_Code_Point
# characters (the zero-width and bidirectional ones, the variation selectors,
# the tags, and the Hangul fillers U+115F, U+1160, U+3164 and U+FFA0 among
# them). Named here, as no property of the data holds them: the braille
# blank U+2800, a symbol that draws nothing, and the annotation marks U+FFF9
# to U+FFFB, format characters that hide the text between them.
BY_NAME = [(0x2800, 0x2800), (0xFFF9, 0xFFFB)]
SPACE = 0x20


def ranges_of(path, wanted):
    """The (first, last) ranges a property file gives the property."""
    line = re.compile(r"^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(\w+)")
    found = []
    with open(path, encoding="utf-8") as f:
        for text in f:
            m = line.match(text)
            if m and m.group(3) == wanted:
                first = int(m.group(1), 16)
                found.append((first, int(m.group(2), 16) if m.group(2) else first))
    return found


def controls(path):
    """The ranges of general category Cc in UnicodeData.txt."""
    found = []
    with open(path, encoding="utf-8") as f:
        for text in f:
            fields = text.split(";")
            if fields[2] == "Cc":
                found.append((int(fields[0], 16),) * 2)
    return found


def version(path):
    """The Unicode version a file's first line names, as 15.0.0."""
    with open(path, encoding="utf-8") as f:
        return re.search(r"-(\d+\.\d+\.\d+)\.txt", f.readline()).group(1)


def merged(ranges):
    """The ranges sorted, those that touch or overlap made one."""
    out = []
    for first, last in sorted(ranges):
        if out and first <= out[-1][1] + 1:
            out[-1] = (out[-1][0], max(out[-1][1], last))
        else:
            out.append((first, last))
    return out


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    core = os.path.join(data, "DerivedCoreProperties.txt")
    white = [r for r in ranges_of(os.path.join(data, "PropList.txt"), "White_Space") if r != (SPACE, SPACE)]
    table = merged(controls(os.path.join(data, "UnicodeData.txt")) + white
                   + ranges_of(core, "Default_Ignorable_Code_Point") + BY_NAME)
    print("/*\n"
          f" * The characters a shown name escapes (shown_name.cpp), from Unicode {version(core)}:\n"
          " * written by tools/escaped_characters.py, which says which they are.\n"
          " */\n\n"
          "#ifndef ESCAPED_CHARACTERS_H\n#define ESCAPED_CHARACTERS_H\n\n"
          "#include <cstdint>\n\n"
          "static const uint32_t escaped_ranges[][2] = {")
    for first, last in table:
        print(f"   {{ 0x{first:04X}, 0x{last:04X} }},")
    print("};\n\n#endif")


if __name__ == "__main__":
    main()
