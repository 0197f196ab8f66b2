/*
 * Writing the generator's files and giving up (output.h).
 */

#include <cstdio>
#include <cstdlib>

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

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      fail("cannot write " + path);
   bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
   if (fclose(f) != 0 || !ok)
      fail("cannot write " + path);
}
