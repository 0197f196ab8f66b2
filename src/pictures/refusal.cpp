/*
 * Why a picture is refused (refusal.h): one buffer, as only one reason is
 * wanted at a time, each copied into the list of failures before the next.
 */

#include "refusal.h"

#include <cstdarg>
#include <cstdio>

const char *bmp_refusal(const char *format, ...)
{
   static char reason[256];
   va_list ap;
   va_start(ap, format);
   vsnprintf(reason, sizeof reason, format, ap);
   va_end(ap);
   return reason;
}
