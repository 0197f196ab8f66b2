/*
 * The working folder's full path, as a message shows it (platform.h): read
 * in the wide form, so that any name converts to UTF-8 whatever the code
 * page, then shown as shown_name.h says. A name may hold control characters
 * (DEL, and the C1 ones from U+0080 to U+009F, which Windows allows in
 * names): their bytes come out escaped, as <c2><9b> (shown_name.h says why),
 * so that nothing in the name acts on the console it is printed to. The
 * backslash is the folder separator here, and stands as it is.
 */

#include <windows.h>
#include <direct.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "shown_name.h"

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
   char *text = shown_name(name, true);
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
