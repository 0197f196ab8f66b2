/*
 * Writing the generator's files and giving up (output.h).
 */

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output.h"

void fail(const std::string &text)
{
   fprintf(stderr, "make_pictures: %s\n", text.c_str());
   exit(1);
}

void put_le(std::vector<uint8_t> &out, uint32_t v, int bytes)
{
   for (int i = 0; i < bytes; i++)
      out.push_back((uint8_t)(v >> (8 * i)));
}

/* Written beside the file first and renamed over it once whole, so that a
 * write that fails part-way (a full disk) leaves no cut file for the build
 * to take as done. A failure names the file it happened to: the ".part"
 * while it is written, the file itself when the ".part" cannot take its
 * name (a folder in its place). */
void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
   std::string part = path + ".part";
   FILE *f = fopen(part.c_str(), "wb");
   if (!f)
      fail("cannot write " + part + " (" + strerror(errno) + ")");
   bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
   int error = errno;
   if (fclose(f) != 0 && ok) {
      ok = false;
      error = errno;
   }
   if (!ok) {
      remove(part.c_str());
      fail("cannot write " + part + " (" + strerror(error) + ")");
   }
#ifdef _WIN32
   /* Windows renames only onto a name that is free. */
   remove(path.c_str());
#endif
   if (rename(part.c_str(), path.c_str()) != 0) {
      error = errno;
      remove(part.c_str());
      fail("cannot rename " + part + " to " + path + " (" + strerror(error) + ")");
   }
}
