/*
 * A folder's name as a message shows it (shown_name.h).
 *
 * A folder's name is bytes, in whatever script its owner writes: UTF-8 on
 * any usual system, but a name copied from an older one may hold Latin-1 or
 * other bytes that no UTF-8 screen can show, and a name from a download may
 * hold control characters that a terminal would act on (clear the screen,
 * retitle the window, start a fake line), or characters that draw nothing
 * or look like a space yet change what is seen (turn the rest of the line
 * around, or make two names look alike). Those bytes come out escaped, so
 * the name is shown whole, is safe on any terminal, and each name is
 * shown its own way.
 *
 * The escape is \xe9, and a backslash in a name is shown as \\. Where the
 * backslash is the folder separator (Windows) it stands as it is, and there
 * C:\games\x7f could be a folder named x7f as well as "games" and DEL: the
 * escape is <7f> instead, as a Windows name never holds a '<'; one in a
 * name all the same is escaped too, as <3c>, so no name shows as another.
 */

#include "shown_name.h"
#include "escaped_characters.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* The length of the UTF-8 character at p (1 to 4), or 0 when p holds none:
 * no overlong forms, no surrogates, nothing past U+10FFFF. */
static int utf8_length(const unsigned char *p)
{
   if (p[0] < 0x80)
      return 1;
   int length = p[0] >= 0xC2 && p[0] <= 0xDF ? 2 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3 : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : 0;
   for (int i = 1; i < length; i++)
      if ((p[i] & 0xC0) != 0x80)
         return 0;
   if ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] > 0x9F) ||
       (p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] > 0x8F))
      return 0;
   return length;
}

/* The code point of the UTF-8 character of length bytes at p. */
static uint32_t code_point(const unsigned char *p, int length)
{
   if (length == 1)
      return p[0];
   uint32_t c = p[0] & (0x7F >> length);
   for (int i = 1; i < length; i++)
      c = c << 6 | (p[i] & 0x3F);
   return c;
}

/* True for a character shown escaped: a control character, or one that
 * draws nothing or looks like a space yet is none (escaped_characters.h,
 * which tools/escaped_characters.py writes from the Unicode data, says
 * which). Such characters turn the rest of the line around (the
 * bidirectional controls), start a new line (the line and paragraph
 * separators), hide text (the annotation marks), or make two names look
 * alike (the no-break and other spaces, the zero-width characters, the
 * variation selectors, the fillers). */
static bool escaped(uint32_t c)
{
   for (const auto &range : escaped_ranges)
      if (c >= range[0] && c <= range[1])
         return true;
   return false;
}

/* Writes the name as shown into out (when not NULL); returns its length. */
static size_t quote_into(const char *name, bool backslash_separates, char *out)
{
   size_t shown = 0;
   auto put = [&](const char *text, size_t length) {
      if (out)
         memcpy(out + shown, text, length);
      shown += length;
   };
   put("\"", 1);
   for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p;) {
      int length = utf8_length(p);
      if (*p == '\\' && !backslash_separates) {
         put("\\\\", 2);
         p++;
      }
      else if (length && !escaped(code_point(p, length)) && !(*p == '<' && backslash_separates)) {
         put(reinterpret_cast<const char *>(p), length);
         p += length;
      }
      else {
         /* A byte of no character, or each byte of an escaped character. */
         for (int i = 0; i < (length ? length : 1); i++) {
            char escape[sizeof "\\xff"];
            snprintf(escape, sizeof escape, backslash_separates ? "<%02x>" : "\\x%02x", *p++);
            put(escape, 4);
         }
      }
   }
   put("\"", 1);
   return shown;
}

char *shown_name(const char *name, bool backslash_separates)
{
   size_t length = quote_into(name, backslash_separates, NULL);
   char *text = static_cast<char *>(malloc(length + 1));
   if (!text)
      return NULL;
   quote_into(name, backslash_separates, text);
   text[length] = '\0';
   return text;
}
