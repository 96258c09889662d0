#include "packer/icon_file.h"

#include <string.h>

#include "common/pe_image.h"

namespace {

const BYTE png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The last chunk of every PNG: length 0, "IEND" and its CRC.
const BYTE png_end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

DWORD big_endian(const BYTE *p) {
  return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3];
}

// A PNG whole: its header chunk first, its end chunk last. What lies
// between is the decoder's to judge.
icon_result check_png(const BYTE *data, DWORD size, icon_image *image) {
  if (size < sizeof png_signature + 25 + sizeof png_end) return icon_image_cut_short;
  const BYTE *header = data + sizeof png_signature;
  if (big_endian(header) != 13 || memcmp(header + 4, "IHDR", 4) != 0 ||
      big_endian(header + 8) == 0 || big_endian(header + 12) == 0)
    return icon_image_not_image;
  if (memcmp(data + size - sizeof png_end, png_end, sizeof png_end) != 0)
    return icon_image_cut_short;
  if (image->bit_count == 0) image->bit_count = 32;
  return icon_ok;
}

// A bitmap as an icon holds it: a header, the colour table, the image rows
// and below them the transparency mask, the header's height counting both.
// The mask is left to the decoder: images of 32 bits may come without one.
icon_result check_bitmap(const BYTE *data, DWORD size, icon_image *image) {
  BITMAPINFOHEADER header;
  if (size < sizeof header) return icon_image_cut_short;
  memcpy(&header, data, sizeof header);
  DWORD bits = header.biBitCount;
  if (header.biSize < sizeof header || header.biSize > size || header.biWidth <= 0 ||
      header.biHeight <= 0 || header.biPlanes != 1 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
      (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS))
    return icon_image_not_image;
  unsigned long long colours = 0;
  if (bits <= 8) colours = header.biClrUsed ? header.biClrUsed : 1u << bits;
  unsigned long long table = colours * 4;
  if (header.biCompression == BI_BITFIELDS && header.biSize == sizeof header) table += 12;
  unsigned long long row = ((unsigned long long)header.biWidth * bits + 31) / 32 * 4;
  unsigned long long rows = (unsigned long long)header.biHeight / 2;
  if (header.biSize + table + row * rows > size) return icon_image_cut_short;
  if (image->bit_count == 0) image->bit_count = (WORD)bits;
  if (image->planes == 0) image->planes = 1;
  return icon_ok;
}

}  // namespace

const char *icon_result_text(icon_result result) {
  switch (result) {
    case icon_ok: break;
    case icon_not_opened: return "cannot be opened";
    case icon_not_read: return "cannot be read";
    case icon_not_an_icon: return "not an icon file";
    case icon_directory_cut_short: return "damaged: its directory is cut short";
    case icon_image_outside: return "damaged: an image lies beyond the end of the file";
    case icon_image_not_image: return "damaged: an image is neither a bitmap nor a PNG";
    case icon_image_cut_short: return "damaged: an image is cut short";
    case icon_too_many_images: return "more than 256 images";
  }
  return "";
}

icon_result read_icon_directory(FILE *in, icon_file *icon) {
  WORD header[3];  // reserved, type (1: icon, 2: cursor), count
  if (fseeko64(in, 0, SEEK_END) != 0) return icon_not_read;
  long long file_size = ftello64(in);
  if (file_size < 0) return icon_not_read;
  if (file_size < (long long)sizeof header) return icon_not_an_icon;
  if (!read_file_at(in, 0, header, sizeof header)) return icon_not_read;
  if (header[0] != 0 || header[1] != 1 || header[2] == 0) return icon_not_an_icon;
  if (header[2] > icon_max_images) return icon_too_many_images;
  icon->count = header[2];
  for (int i = 0; i < icon->count; i++) {
    BYTE entry[16];
    long long at = (long long)sizeof header + 16 * i;
    if (at + (long long)sizeof entry > file_size) return icon_directory_cut_short;
    if (!read_file_at(in, at, entry, sizeof entry)) return icon_not_read;
    icon_image &image = icon->images[i];
    image.width = entry[0];
    image.height = entry[1];
    image.colors = entry[2];
    image.reserved = entry[3];
    memcpy(&image.planes, entry + 4, 2);
    memcpy(&image.bit_count, entry + 6, 2);
    memcpy(&image.size, entry + 8, 4);
    memcpy(&image.offset, entry + 12, 4);
    if (image.size == 0) return icon_image_cut_short;
    if ((long long)image.offset + image.size > file_size) return icon_image_outside;
  }
  return icon_ok;
}

icon_result read_icon_image(FILE *in, icon_file *icon, int index, BYTE *out) {
  icon_image *image = &icon->images[index];
  if (!read_file_at(in, image->offset, out, image->size)) return icon_not_read;
  if (image->size >= sizeof png_signature && memcmp(out, png_signature, 8) == 0)
    return check_png(out, image->size, image);
  return check_bitmap(out, image->size, image);
}

size_t build_icon_group(const icon_file *icon, BYTE *out) {
  WORD header[3] = {0, 1, (WORD)icon->count};
  memcpy(out, header, sizeof header);
  BYTE *p = out + sizeof header;
  for (int i = 0; i < icon->count; i++, p += 14) {
    const icon_image &image = icon->images[i];
    WORD id = (WORD)(1 + i);
    p[0] = image.width;
    p[1] = image.height;
    p[2] = image.colors;
    p[3] = image.reserved;
    memcpy(p + 4, &image.planes, 2);
    memcpy(p + 6, &image.bit_count, 2);
    memcpy(p + 8, &image.size, 4);
    memcpy(p + 12, &id, 2);
  }
  return (size_t)(p - out);
}
