/*
 * The working folder's full path, as a message shows it (platform.h): read
 * in the wide form, so that any name converts to UTF-8 whatever the code
 * page. A name may hold control characters (DEL, and the C1 ones from
 * U+0080 to U+009F, which Windows allows in names): their bytes come out
 * escaped, as \xc2\x9b, as on other systems, so that nothing in the name
 * acts on the console it is printed to.
 */

#include <windows.h>
#include <direct.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

/* The number of bytes of the control character that starts the UTF-8 text
 * at p (C0, DEL or C1), or 0 when it starts with none. */
static int control_length(const unsigned char *p)
{
   if (p[0] < 0x20 || p[0] == 0x7F)
      return 1;
   return p[0] == 0xC2 && p[1] >= 0x80 && p[1] < 0xA0 ? 2 : 0;
}

/* Writes the UTF-8 name as shown, in double quotes, into out (when not
 * NULL); returns its length. */
static size_t quote_into(const char *name, char *out)
{
   size_t shown = 0;
   auto put = [&](const char *text, size_t length) {
      if (out)
         memcpy(out + shown, text, length);
      shown += length;
   };
   put("\"", 1);
   for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p;) {
      int length = control_length(p);
      if (!length) {
         put(reinterpret_cast<const char *>(p++), 1);
         continue;
      }
      for (int i = 0; i < length; i++) {
         char escape[sizeof "\\xff"];
         snprintf(escape, sizeof escape, "\\x%02x", *p++);
         put(escape, 4);
      }
   }
   put("\"", 1);
   return shown;
}

/* The path as shown, in memory from malloc; NULL when there is none. */
static char *quoted(const wchar_t *wide)
{
   static const char unconverted[] = "(its name cannot be converted to UTF-8)";
   int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
   if (size <= 0)
      return strdup(unconverted);
   char *name = static_cast<char *>(malloc(size));
   if (!name)
      return NULL;
   if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, size, NULL, NULL) != size) {
      free(name);
      return strdup(unconverted);
   }
   size_t length = quote_into(name, NULL);
   char *text = static_cast<char *>(malloc(length + 1));
   if (text) {
      quote_into(name, text);
      text[length] = '\0';
   }
   free(name);
   return text;
}

char *working_folder()
{
   wchar_t *wide = _wgetcwd(NULL, 0);
   if (!wide) {
      char why[256];
      snprintf(why, sizeof why, "(its name cannot be read: %s)", strerror(errno));
      return strdup(why);
   }
   char *text = quoted(wide);
   free(wide);
   return text;
}
