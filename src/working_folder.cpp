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

/* first, then length bytes of middle, then last, in memory from malloc; NULL when there is none. */
static char *joined(const char *first, const char *middle, size_t length, const char *last)
{
   size_t before = strlen(first), after = strlen(last);
   char *text = static_cast<char *>(malloc(before + length + after + 1));
   if (text) {
      memcpy(text, first, before);
      memcpy(text + before, middle, length);
      memcpy(text + before + length, last, after + 1);
   }
   return text;
}

static char *unreadable(int error)
{
   const char *why = strerror(error);
   return joined("(its name cannot be read: ", why, strlen(why), ")");
}

char *working_folder()
{
#ifdef _WIN32
   /* The wide form, so that any name converts to UTF-8 whatever the code page. */
   wchar_t *wide = _wgetcwd(NULL, 0);
   if (!wide)
      return unreadable(errno);
   char *text;
   int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
   char *path = size > 0 ? static_cast<char *>(malloc(size)) : NULL;
   if (size > 0 && !path)
      text = NULL;
   else if (size <= 0 || WideCharToMultiByte(CP_UTF8, 0, wide, -1, path, size, NULL, NULL) != size)
      text = joined("(its name cannot be converted to UTF-8)", "", 0, "");
   else
      text = joined("\"", path, size - 1, "\"");   /* without the terminating zero */
   free(path);
   free(wide);
   return text;
#else
   /* Linux names are bytes, shown as they are; UTF-8 on any usual system. */
   char *name = getcwd(NULL, 0);
   if (!name)
      return unreadable(errno);
   char *text = joined("\"", name, strlen(name), "\"");
   free(name);
   return text;
#endif
}
