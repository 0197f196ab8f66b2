/*
 * The icon files (icon_files.h): the icon as PNG files at the desktop's
 * hicolor sizes, one Windows icon file holding them all, and
 * window_icon.h, the X window's icon as C data for the programs.
 */

#include <allegro.h>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include <zlib.h>

#include "artwork.h"
#include "icon_files.h"
#include "output.h"

static const int icon_sizes[] = { 48, 64, 128, 256 };

/* --- anim_<size>.png --------------------------------------------------- */

static void put_be32(std::vector<uint8_t> &out, uint32_t v)
{
   for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back((uint8_t)(v >> shift));
}

/* One PNG chunk: length, type, data, and the CRC of type and data. */
static void png_chunk(std::vector<uint8_t> &out, const char *type,
                      const std::vector<uint8_t> &data)
{
   put_be32(out, (uint32_t)data.size());
   size_t start = out.size();
   out.insert(out.end(), type, type + 4);
   out.insert(out.end(), data.begin(), data.end());
   put_be32(out, (uint32_t)crc32(0, &out[start], (uInt)(out.size() - start)));
}

/* A PNG file of 8-bit RGBA pixels, no filtering, deflated by zlib. */
static std::vector<uint8_t> png_file(int w, int h, const std::vector<uint8_t> &rgba)
{
   std::vector<uint8_t> rows;
   for (int y = 0; y < h; y++) {
      rows.push_back(0);   /* filter type: none */
      rows.insert(rows.end(), rgba.begin() + y * w * 4, rgba.begin() + (y + 1) * w * 4);
   }
   uLongf packed_size = compressBound(rows.size());
   std::vector<uint8_t> packed(packed_size);
   if (compress2(packed.data(), &packed_size, rows.data(), rows.size(), 9) != Z_OK)
      fail("zlib cannot compress the icon");
   packed.resize(packed_size);

   std::vector<uint8_t> header;
   put_be32(header, (uint32_t)w);
   put_be32(header, (uint32_t)h);
   for (uint8_t b : { 8, 6, 0, 0, 0 })   /* 8 bits, RGBA, deflate, filters, no interlace */
      header.push_back(b);

   std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
   png_chunk(png, "IHDR", header);
   png_chunk(png, "IDAT", packed);
   png_chunk(png, "IEND", {});
   return png;
}


/* --- anim.ico ---------------------------------------------------------- */

/* A Windows icon file holding the PNG images whole, one entry each. */
static std::vector<uint8_t> ico_file(const std::vector<std::vector<uint8_t>> &pngs)
{
   std::vector<uint8_t> ico;
   put_le(ico, 0, 2);   /* reserved */
   put_le(ico, 1, 2);   /* an icon, not a cursor */
   put_le(ico, (uint32_t)pngs.size(), 2);
   uint32_t offset = 6 + 16 * (uint32_t)pngs.size();
   for (size_t i = 0; i < pngs.size(); i++) {
      int size = icon_sizes[i];
      ico.push_back((uint8_t)(size == 256 ? 0 : size));   /* 0 stands for 256 */
      ico.push_back((uint8_t)(size == 256 ? 0 : size));
      ico.push_back(0);   /* no palette */
      ico.push_back(0);
      put_le(ico, 1, 2);   /* planes */
      put_le(ico, 32, 2);  /* bits a pixel */
      put_le(ico, (uint32_t)pngs[i].size(), 4);
      put_le(ico, offset, 4);
      offset += (uint32_t)pngs[i].size();
   }
   for (const std::vector<uint8_t> &png : pngs)
      ico.insert(ico.end(), png.begin(), png.end());
   return ico;
}

/* --- window_icon.h ----------------------------------------------------- */

/*
 * The icon for the programs' own X window, as C source: the ARGB pixels at
 * 48 and 64 px, one 32-bit word each, rows from the top. The programs make
 * the _NET_WM_ICON property and the library's XPM image of them when they
 * start, which is far smaller than storing either form.
 */
static std::string window_icon_source(const std::vector<uint8_t> &rgba48,
                                      const std::vector<uint8_t> &rgba64)
{
   std::string c = "/* The programs' window icon, written by make_pictures --icons. */\n\n"
                   "#include <stdint.h>\n";
   for (const std::vector<uint8_t> *rgba : { &rgba48, &rgba64 }) {
      std::string size = rgba == &rgba48 ? "48" : "64";
      c += "\nstatic const uint32_t anim_icon_" + size + "[" + size + " * " + size + "] = {";
      for (size_t i = 0; i < rgba->size(); i += 4) {
         char value[16];
         const uint8_t *p = &(*rgba)[i];
         snprintf(value, sizeof value, "0x%02x%02x%02x%02x,", p[3], p[0], p[1], p[2]);
         c += i / 4 % 8 ? " " : "\n   ";
         c += value;
      }
      c += "\n};\n";
   }
   return c;
}


/* --- all of them ------------------------------------------------------- */

void write_icons(const std::string &dir)
{
   BITMAP *sprite = create_bitmap(140, 100);
   if (!sprite)
      fail("cannot create the 140x100 bitmap for the icon");
   draw_suni1(sprite);

   std::vector<std::vector<uint8_t>> pngs;
   std::map<int, std::vector<uint8_t>> pixels;
   for (int size : icon_sizes) {
      pixels[size] = icon_pixels(sprite, size);
      pngs.push_back(png_file(size, size, pixels[size]));
      write_file(dir + "/anim_" + std::to_string(size) + ".png", pngs.back());
   }
   write_file(dir + "/anim.ico", ico_file(pngs));

   std::string source = window_icon_source(pixels[48], pixels[64]);
   write_file(dir + "/window_icon.h", std::vector<uint8_t>(source.begin(), source.end()));
   destroy_bitmap(sprite);
}
