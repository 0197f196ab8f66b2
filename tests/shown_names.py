"""The characters a folder's name shows escaped that are neither control nor format characters
of a line's direction: by which two names would look alike. The Linux and the Windows forms are
both tested with them (test_player.py, windows/test_programs.py)."""

# (label, characters), each range's first and last where it is a range.
LOOKALIKES = [
    ("spaces other than the space", "\u00a0\u1680\u2000\u200a\u202f\u205f\u3000"),
    ("fillers", "\u115f\u1160\u3164\uffa0\u2800"),
    ("variation selectors and the grapheme joiner",
     "\u034f\u180b\u180f\ufe00\ufe0f\U000e0100\U000e01ef"),
    ("other characters that draw nothing", "\u17b4\u17b5\U0001bca0\U0001bca3\U0001d173\U0001d17a"),
    ("kept for more that draw nothing", "\ufff0\ufff8\U000e0080\U000e0fff"),
]

# The characters beside each range shown escaped, which are shown as they are.
NEIGHBOURS = ("\u00a1\u00ac\u00ae\u034e\u0350\u061b\u061d\u115e\u1161\u167f\u1681\u17b3\u17b6\u180a\u1810"
              "\u1fff\u2010\u2027\u2030\u205e\u2070\u27ff\u2801\u2fff\u3001\u3163\u3165\ufdff\ufe10\ufefe"
              "\uff00\uff9f\uffa1\uffef\ufffc\U0001bc9f\U0001bca4\U0001d172\U0001d17b\U000dffff\U000e1000")
