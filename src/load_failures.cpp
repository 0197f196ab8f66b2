/*
 * The pictures that could not be loaded, and the message naming them
 * (load_failures.h).
 */

#include "load_failures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

/* A line a picture, with its reason, in memory from malloc that grows by a
 * line at a time; NULL while none has failed. */
static char *failed;
static size_t failed_length;
static bool failed_unlisted;   /* a line found no memory */

void add_failure(const char *name, const char *reason)
{
   size_t line = strlen("\n  ") + strlen(name) + strlen(": ") + strlen(reason);
   char *grown = static_cast<char *>(realloc(failed, failed_length + line + 1));
   if (!grown) {
      failed_unlisted = true;
      return;
   }
   snprintf(grown + failed_length, line + 1, "\n  %s: %s", name, reason);
   failed = grown;
   failed_length += line;
}

bool any_failed()
{
   return failed || failed_unlisted;
}

char *failed_message()
{
   static const char headline[] = "These pictures could not be loaded from the working directory ";
   char *folder = working_folder();
   if (!folder || failed_unlisted) {
      free(folder);
      return NULL;
   }
   size_t size = strlen(headline) + strlen(folder) + strlen(":") + failed_length + 1;
   char *text = static_cast<char *>(malloc(size));
   if (text)
      snprintf(text, size, "%s%s:%s", headline, folder, failed);
   free(folder);
   return text;
}
