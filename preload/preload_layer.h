/*
 * What the project's LD_PRELOAD layers share (tests/capture/capture.cpp,
 * bench/xpresent.cpp): the real function a layer stands in front of, and the
 * clock of its log. A log's first line gives the clock's start as an absolute
 * CLOCK_MONOTONIC value ("0 monotonic_start_ns <n>"); every later line starts
 * with the microseconds since then.
 *
 * Each layer includes it once; nothing here is seen outside the layer.
 */

#ifndef PRELOAD_LAYER_H
#define PRELOAD_LAYER_H

#include <dlfcn.h>
#include <time.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

timespec start_time;

/* Starts the clock and, when there is a log, writes its first line. */
void start_log(FILE *log)
{
   clock_gettime(CLOCK_MONOTONIC, &start_time);
   if (log)
      fprintf(log, "0 monotonic_start_ns %lld\n", start_time.tv_sec * 1000000000LL + start_time.tv_nsec);
}

long long since_start_us()
{
   timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   return (now.tv_sec - start_time.tv_sec) * 1000000LL + (now.tv_nsec - start_time.tv_nsec) / 1000;
}

/* One line "<us> <event>", flushed at once: the program may leave through
   exit(), _exit() or a signal. */
void write_event(FILE *log, const char *fmt, va_list ap)
{
   fprintf(log, "%lld ", since_start_us());
   vfprintf(log, fmt, ap);
   fputc('\n', log);
   fflush(log);
}

/* The function of that name in the libraries loaded after the layer. */
template <typename F> F real(const char *name)
{
   void *fn = dlsym(RTLD_NEXT, name);
   if (!fn) {
      fprintf(stderr, "LD_PRELOAD layer: no %s in the libraries after it\n", name);
      abort();
   }
   return reinterpret_cast<F>(fn);
}

}  // namespace

#endif
