/*
 * The pictures that could not be loaded, and the message naming them
 * (load_failures.h): called by main.cpp, it calls only the platform's
 * working_folder(), whose escapes (shown_name.h) the shortening keeps whole.
 */

#include "load_failures.h"

#include <cctype>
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

static bool hex(char c)
{
   return isxdigit(static_cast<unsigned char>(c));
}

/* The length of what starts at p in a folder's shown name: an escape (\\,
 * \xe9, or <e9> where the backslash separates) or one whole UTF-8
 * character, which is all such a name holds. An escape is taken only in its
 * whole form: where the backslash separates, "\x" starts a folder's name,
 * and what follows may be any character. */
static size_t piece_length(const char *p)
{
   if (p[0] == '\\' && p[1] == '\\')
      return 2;
   if (p[0] == '\\' && p[1] == 'x' && hex(p[2]) && hex(p[3]))
      return 4;
   if (p[0] == '<' && hex(p[1]) && hex(p[2]) && p[3] == '>')
      return 4;
   unsigned char c = static_cast<unsigned char>(p[0]);
   return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

/*
 * A folder's name too long to show in full, shortened in its middle to
 * keep its start and its end. The library's message takes 4095 bytes at
 * most and cuts off the rest, the lines naming the pictures with it; at
 * 1024 bytes for the folder, eight lines with the longest reasons still fit.
 * The name is read from its start, a piece at a time, so that each cut falls
 * between two escapes or characters, never inside one.
 */
static char *shortened(char *folder)
{
   const size_t most = 1024, keep = (most - strlen("...")) / 2;
   if (!folder || strlen(folder) <= most)
      return folder;
   size_t length = strlen(folder);
   size_t head = 0, tail = 0;
   for (size_t i = 0; i < length; i += piece_length(folder + i)) {
      if (i <= keep)
         head = i;
      if (i >= length - keep) {
         tail = i;
         break;
      }
   }
   if (!tail)
      tail = length;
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
