/*
 * The working folder's full path, as a message shows it.
 */

#include "working_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <direct.h>
#else
#include <unistd.h>
#endif

std::string working_folder()
{
#ifdef _WIN32
   /* The wide form, so that any name converts to UTF-8 whatever the code page. */
   wchar_t *wide = _wgetcwd(NULL, 0);
   if (!wide)
      return std::string("(its name cannot be read: ") + strerror(errno) + ")";
   int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
   std::string path(size, '\0');
   if (size > 0)
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, &path[0], size, NULL, NULL);
   free(wide);
   if (size <= 0)
      return "(its name cannot be converted to UTF-8)";
   path.resize(size - 1);   /* the terminating zero */
#else
   /* Linux names are bytes, shown as they are; UTF-8 on any usual system. */
   char *name = getcwd(NULL, 0);
   if (!name)
      return std::string("(its name cannot be read: ") + strerror(errno) + ")";
   std::string path(name);
   free(name);
#endif
   return "\"" + path + "\"";
}
