/*
 * The working folder's full path, as a message shows it (platform.h): read
 * in the wide form, so that any name converts to UTF-8 whatever the code
 * page.
 */

#include <windows.h>
#include <direct.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

/* The path in UTF-8 and double quotes, in memory from malloc; NULL when there is none. */
static char *quoted(const wchar_t *wide)
{
   int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
   if (size <= 0)
      return strdup("(its name cannot be converted to UTF-8)");
   char *text = static_cast<char *>(malloc(size + 2));   /* the zero's place takes a quote */
   if (!text)
      return NULL;
   text[0] = '"';
   if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, text + 1, size, NULL, NULL) != size) {
      free(text);
      return strdup("(its name cannot be converted to UTF-8)");
   }
   strcpy(text + size, "\"");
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
