/*
 * The Windows 3.x BMP of a picture in one of the newer forms (bmp_library_form.h):
 * called by load_picture.cpp with the form the check said, it calls nothing back.
 *
 * The library's reader stays the one decoder: the picture gets a 40-byte
 * header, its colour table with 4-byte entries or the library's own masks,
 * and its pixel data as it was, but for rows stored from the top, which are
 * put in the usual order (the reader on a 64-bit system takes a negative
 * height for a huge one). Only 16- and 32-bit pixels whose
 * masks the reader does not know are written again, at 24 bits, each
 * channel widened to 8 bits by repeating its bits downwards, as the library
 * widens 5- and 6-bit channels.
 */

#include "bmp_library_form.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

unsigned char *put16(unsigned char *p, uint32_t v)
{
   p[0] = v & 0xFF;
   p[1] = (v >> 8) & 0xFF;
   return p + 2;
}

unsigned char *put32(unsigned char *p, uint32_t v)
{
   return put16(put16(p, v & 0xFFFF), (v >> 16) & 0xFFFF);
}

/* The 54 bytes of the file and info headers. */
unsigned char *headers(unsigned char *p, size_t file_size, size_t offset, const BmpForm &form,
                       unsigned bits, unsigned long compression)
{
   p[0] = 'B';
   p[1] = 'M';
   p = put32(p + 2, file_size);
   p = put32(p, 0);
   p = put32(p, offset);
   p = put32(p, 40);
   p = put32(p, static_cast<uint32_t>(form.width));
   p = put32(p, static_cast<uint32_t>(form.height < 0 ? -form.height : form.height));
   p = put16(p, 1);
   p = put16(p, bits);
   p = put32(p, compression);
   p = put32(p, 0);                     /* size of the pixel data: unused */
   p = put32(p, 0);                     /* resolution */
   p = put32(p, 0);
   p = put32(p, form.colours);
   return put32(p, 0);
}

/* One channel's place in a pixel, and its values as 8 bits. In 32 bits
 * whatever the system's long, so that a channel as wide as the pixel is
 * read as on any other system. */
struct Channel {
   uint32_t mask;
   int shift, width;
   unsigned char widened[128];   /* for widths below 8 */

   explicit Channel(uint32_t bits) : mask(bits), shift(0), width(0)
   {
      if (!mask)
         return;
      while (!(mask >> shift & 1))
         shift++;
      while (shift + width < 32 && (mask >> (shift + width) & 1))
         width++;
      for (uint32_t v = 0; width < 8 && v < (1U << width); v++) {
         /* the bits repeated until they fill 8 or more; the top 8 kept */
         uint32_t wide = 0;
         int filled = 0;
         for (; filled < 8; filled += width)
            wide = wide << width | v;
         widened[v] = static_cast<unsigned char>(wide >> (filled - 8));
      }
   }

   unsigned char of(uint32_t pixel) const
   {
      if (!width)
         return 0;
      uint32_t v = (pixel & mask) >> shift;
      return width >= 8 ? static_cast<unsigned char>(v >> (width - 8)) : widened[v];
   }
};

unsigned char *as_24_bits(const unsigned char *data, const BmpForm &form, size_t *size)
{
   size_t width = static_cast<size_t>(form.width);
   size_t rows = static_cast<size_t>(form.height < 0 ? -form.height : form.height);
   size_t in_row = (width * form.bits + 31) / 32 * 4, out_row = (width * 3 + 3) / 4 * 4;
   *size = 54 + out_row * rows;
   unsigned char *out = static_cast<unsigned char *>(malloc(*size));
   if (!out)
      return NULL;
   BmpForm plain = form;
   plain.colours = 0;
   headers(out, *size, 54, plain, 24, 0);

   unsigned bytes = form.bits / 8;
   const Channel red(form.masks[0]), green(form.masks[1]), blue(form.masks[2]);
   const unsigned char *in = data + form.pixels;
   for (size_t y = 0; y < rows; y++) {
      unsigned char *p = out + 54 + (form.height < 0 ? rows - 1 - y : y) * out_row;
      for (size_t x = 0; x < width; x++) {
         const unsigned char *q = in + y * in_row + x * bytes;
         uint32_t v = q[0] | static_cast<uint32_t>(q[1]) << 8;
         if (bytes == 4)
            v |= static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[3]) << 24;
         *p++ = blue.of(v);
         *p++ = green.of(v);
         *p++ = red.of(v);
      }
      memset(p, 0, out_row - width * 3);
   }
   return out;
}

}  // namespace

unsigned char *bmp_library_form(const unsigned char *data, const BmpForm &form, size_t *size)
{
   if (form.kind == BmpForm::AS_24_BITS)
      return as_24_bits(data, form, size);

   /* 5-6-5 needs its masks; the reader takes 5-5-5 and 8-8-8 as its plain kinds. */
   bool masks = form.bits == 16 && form.masks[0] == 0xF800;
   size_t between = form.bits <= 8 ? 4 * form.colours : masks ? 12 : 0;
   *size = 54 + between + form.pixel_bytes;
   unsigned char *out = static_cast<unsigned char *>(malloc(*size));
   if (!out)
      return NULL;
   unsigned char *p = headers(out, *size, 54 + between, form, form.bits,
                              masks ? 3 : form.bits <= 8 ? form.compression : 0);
   if (form.bits <= 8)
      for (unsigned i = 0; i < form.colours; i++) {
         const unsigned char *entry = data + form.table + i * form.entry_bytes;
         *p++ = entry[0];
         *p++ = entry[1];
         *p++ = entry[2];
         *p++ = 0;
      }
   else if (masks)
      for (int i = 0; i < 3; i++)
         p = put32(p, form.masks[i]);
   if (form.height >= 0) {
      memcpy(p, data + form.pixels, form.pixel_bytes);
      return out;
   }
   /* Uncompressed rows from the top: the same rows, from the bottom. */
   size_t rows = static_cast<size_t>(-form.height), row_bytes = form.pixel_bytes / rows;
   for (size_t y = 0; y < rows; y++)
      memcpy(p + (rows - 1 - y) * row_bytes, data + form.pixels + y * row_bytes, row_bytes);
   return out;
}
