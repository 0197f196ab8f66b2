/*
 * The icon files (icon_files.h): the icon as PNG files at the desktop's
 * hicolor sizes (written through libpng), one Windows icon file holding
 * them all, and window_icon.h, the X window's icon as C data for the
 * programs, both as _NET_WM_ICON takes it and as the library's XPM image.
 */

#include <allegro.h>
#include <png.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "artwork.h"
#include "icon_files.h"
#include "output.h"

static const int icon_sizes[] = { 48, 64, 128, 256 };

/* --- anim_<size>.png --------------------------------------------------- */

/* libpng's error handler must not return: it gives up the whole run. */
static void png_failed(png_structp, png_const_charp message)
{
   fail(std::string("cannot make a PNG file of the icon: ") + message);
}

static void png_append(png_structp png, png_bytep data, png_size_t length)
{
   std::vector<uint8_t> *out = (std::vector<uint8_t> *)png_get_io_ptr(png);
   out->insert(out->end(), data, data + length);
}

static void png_nothing_to_flush(png_structp)
{
}

/*
 * A PNG file of 8-bit RGBA pixels, rows unfiltered and deflated at the
 * highest level. It holds no time chunk nor anything else that would
 * change from one build to the next.
 */
static std::vector<uint8_t> png_file(int size, const std::vector<uint8_t> &rgba)
{
   std::vector<uint8_t> out;
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, nullptr);
   png_infop info = png ? png_create_info_struct(png) : nullptr;
   if (!info)
      fail("no memory for libpng to make a PNG file of the icon");

   png_set_write_fn(png, &out, png_append, png_nothing_to_flush);
   png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
   png_set_compression_level(png, 9);
   png_write_info(png, info);
   for (int y = 0; y < size; y++)
      png_write_row(png, &rgba[(size_t)y * size * 4]);
   png_write_end(png, nullptr);
   png_destroy_write_struct(&png, &info);
   return out;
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

/* The pixels as ARGB words, the form _NET_WM_ICON takes. */
static std::vector<uint32_t> argb_words(const std::vector<uint8_t> &rgba)
{
   std::vector<uint32_t> argb;
   for (size_t i = 0; i < rgba.size(); i += 4)
      argb.push_back((uint32_t)rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
   return argb;
}

static int distance(uint32_t a, uint32_t b)
{
   int dr = (int)(a >> 16 & 0xFF) - (int)(b >> 16 & 0xFF);
   int dg = (int)(a >> 8 & 0xFF) - (int)(b >> 8 & 0xFF);
   int db = (int)(a & 0xFF) - (int)(b & 0xFF);
   return dr * dr + dg * dg + db * db;
}

/*
 * The 48 px icon as the lines of an XPM image for the library, which puts
 * it into the window's WM_HINTS: pixels less than half opaque are clear
 * ("  "), the others take the nearest of a few of the icon's colours. The
 * library asks the X server for every colour of the image, one round trip
 * each, whenever it makes the window (at the start, and again as it shuts
 * down), so a few hundred colours would cost tens of milliseconds each time.
 */
static std::vector<std::string> xpm_lines(const std::vector<uint32_t> &argb48)
{
   const char codes[] = "abcdefghijklmnopqrstuvwxyz";
   const size_t palette_size = 24;

   /* Every opaque colour, with how often it is used. */
   std::vector<uint32_t> colours;
   std::vector<int> uses;
   for (uint32_t argb : argb48) {
      if (argb >> 24 < 128)
         continue;
      uint32_t rgb = argb & 0xFFFFFF;
      size_t k = 0;
      while (k < colours.size() && colours[k] != rgb)
         k++;
      if (k == colours.size()) {
         colours.push_back(rgb);
         uses.push_back(0);
      }
      uses[k]++;
   }

   /* The palette: the most used colours first, each one that is not close
    * to one taken already, so that the small spots (eyes, cheeks) keep theirs. */
   std::vector<uint32_t> palette;
   while (palette.size() < palette_size) {
      int best = -1;
      for (size_t k = 0; k < colours.size(); k++)
         if (uses[k] > 0 && (best < 0 || uses[k] > uses[best]))
            best = (int)k;
      if (best < 0)
         break;
      uses[best] = 0;
      bool close = false;
      for (uint32_t taken : palette)
         close = close || distance(colours[best], taken) <= 1200;
      if (!close)
         palette.push_back(colours[best]);
   }

   std::vector<std::string> lines = { "48 48 " + std::to_string(palette.size() + 1) + " 1",
                                      "  c None" };
   for (size_t c = 0; c < palette.size(); c++) {
      char line[sizeof "X c #rrggbb"];
      snprintf(line, sizeof line, "%c c #%06x", codes[c], (unsigned)palette[c]);
      lines.push_back(line);
   }
   for (int y = 0; y < 48; y++) {
      std::string row;
      for (int x = 0; x < 48; x++) {
         uint32_t argb = argb48[y * 48 + x];
         size_t nearest = 0;
         for (size_t k = 1; k < palette.size(); k++)
            if (distance(argb, palette[k]) < distance(argb, palette[nearest]))
               nearest = k;
         row += argb >> 24 < 128 ? ' ' : codes[nearest];
      }
      lines.push_back(row);
   }
   return lines;
}

/*
 * The icon for the programs' own X window, as C source: the ARGB pixels at
 * 48 and 64 px, one 32-bit word each, rows from the top, for _NET_WM_ICON;
 * and the 48 px icon as the library's XPM image, for WM_HINTS.
 */
static std::string window_icon_source(const std::vector<uint32_t> &argb48,
                                      const std::vector<uint32_t> &argb64)
{
   std::string c = "/* The programs' window icon, written by make_pictures --icons. */\n\n"
                   "#include <stdint.h>\n";
   for (const std::vector<uint32_t> *argb : { &argb48, &argb64 }) {
      std::string size = argb == &argb48 ? "48" : "64";
      c += "\nstatic const uint32_t anim_icon_" + size + "[" + size + " * " + size + "] = {";
      for (size_t i = 0; i < argb->size(); i++) {
         char value[16];
         snprintf(value, sizeof value, "0x%08x,", (unsigned)(*argb)[i]);
         c += i % 8 ? " " : "\n   ";
         c += value;
      }
      c += "\n};\n";
   }
   c += "\n/* The 48 px icon in a few colours, as XPM lines. */\n"
        "static const char *const anim_icon_xpm[] = {\n";
   for (const std::string &line : xpm_lines(argb48))
      c += "   \"" + line + "\",\n";
   c += "};\n";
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
   std::vector<uint32_t> argb48, argb64;
   for (int size : icon_sizes) {
      std::vector<uint8_t> rgba = icon_pixels(sprite, size);
      pngs.push_back(png_file(size, rgba));
      write_file(dir + "/anim_" + std::to_string(size) + ".png", pngs.back());
      if (size == 48)
         argb48 = argb_words(rgba);
      if (size == 64)
         argb64 = argb_words(rgba);
   }
   write_file(dir + "/anim.ico", ico_file(pngs));

   std::string source = window_icon_source(argb48, argb64);
   write_file(dir + "/window_icon.h", std::vector<uint8_t>(source.begin(), source.end()));
   destroy_bitmap(sprite);
}
