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

/* Where a cut at i, the end or the start of a kept part, falls inside a
 * character or an escaped byte (\xe9): the nearest place outside it, going
 * back (towards the cut) when back is true. */
static size_t outside_character(const char *text, size_t i, bool back)
{
   while ((text[i] & 0xC0) == 0x80) {
      if (back)
         i--;
      else
         i++;
   }
   for (size_t k = 1; k <= 3 && k <= i; k++)
      if (text[i - k] == '\\' && text[i - k + 1] == 'x')
         return back ? i - k : i - k + 4;
   return i;
}

/*
 * A folder's name too long to show in full, shortened in its middle to
 * keep its start and its end. The library's message takes 4095 bytes at
 * most and cuts off the rest, the lines naming the pictures with it; at
 * 1024 bytes for the folder, eight lines with the longest reasons still fit.
 */
static char *shortened(char *folder)
{
   const size_t most = 1024, keep = (most - strlen("...")) / 2;
   if (!folder || strlen(folder) <= most)
      return folder;
   size_t length = strlen(folder);
   size_t head = outside_character(folder, keep, true);
   size_t tail = outside_character(folder, length - keep, false);
   size_t size = head + strlen("...") + (length - tail) + 1;
   char *text = static_cast<char *>(malloc(size));
   if (text)
      snprintf(text, size, "%.*s...%s", static_cast<int>(head), folder, folder + tail);
   free(folder);
   return text;
}

char *failed_message()
{
   static const char headline[] = "These pictures could not be loaded from the working directory ";
   char *folder = shortened(working_folder());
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
