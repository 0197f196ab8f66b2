/*
 * The working folder's full path, as a message shows it (platform.h).
 *
 * A folder's name is bytes, in whatever script its owner writes: UTF-8 on
 * any usual system, but a name copied from an older one may hold Latin-1 or
 * other bytes that no UTF-8 screen can show. Those come out escaped, as
 * \xe9, so the name is shown whole and the bytes can still be told.
 */

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform.h"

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

/* The name in double quotes, every byte that is not part of a UTF-8
 * character escaped; in memory from malloc, NULL when there is none. */
static char *quoted(const char *name)
{
   char *text = static_cast<char *>(malloc(strlen(name) * 4 + sizeof "\"\""));
   if (!text)
      return NULL;
   char *out = text;
   *out++ = '"';
   for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p;) {
      if (int length = utf8_length(p)) {
         memcpy(out, p, length);
         out += length;
         p += length;
      }
      else
         out += sprintf(out, "\\x%02x", *p++);
   }
   strcpy(out, "\"");
   return text;
}

char *working_folder()
{
   char *name = getcwd(NULL, 0);
   if (!name) {
      char why[256];
      snprintf(why, sizeof why, "(its name cannot be read: %s)", strerror(errno));
      return strdup(why);
   }
   char *text = quoted(name);
   free(name);
   return text;
}
