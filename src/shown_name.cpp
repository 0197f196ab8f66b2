/*
 * A folder's name as a message shows it (shown_name.h).
 *
 * A folder's name is bytes, in whatever script its owner writes: UTF-8 on
 * any usual system, but a name copied from an older one may hold Latin-1 or
 * other bytes that no UTF-8 screen can show, and a name from a download may
 * hold control characters that a terminal would act on (clear the screen,
 * retitle the window, start a fake line). Those bytes come out escaped, as
 * \xe9, and the backslash itself as \\, so the name is shown whole, is safe
 * on any terminal, and its bytes can still be told one from another.
 */

#include "shown_name.h"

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

/* True for a control character of length bytes at p: C0, DEL, or C1 (U+0080
 * to U+009F, 0xC2 0x80 to 0xC2 0x9F in UTF-8). */
static bool control(const unsigned char *p, int length)
{
   return (length == 1 && (p[0] < 0x20 || p[0] == 0x7F)) || (length == 2 && p[0] == 0xC2 && p[1] < 0xA0);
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
      else if (length && !control(p, length)) {
         put(reinterpret_cast<const char *>(p), length);
         p += length;
      }
      else {
         /* A byte of no character, or each byte of a control character. */
         for (int i = 0; i < (length ? length : 1); i++) {
            char escape[sizeof "\\xff"];
            snprintf(escape, sizeof escape, "\\x%02x", *p++);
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
