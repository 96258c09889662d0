#ifndef VOK_PACKER_ICON_FILE_H
#define VOK_PACKER_ICON_FILE_H

#include <stddef.h>
#include <stdio.h>
#include <windows.h>

// An .ico file: a directory of images, each a bitmap (a DIB without its
// file header) or a PNG file, that the resources take over unchanged.

// The most images an .ico holds that pkvok takes; real ones have a dozen.
const int icon_max_images = 256;

// One image as the directory describes it. Width and height 0 mean 256.
struct icon_image {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD size;    // bytes of the image
  DWORD offset;  // where they lie in the file
};

struct icon_file {
  int count;
  icon_image images[icon_max_images];
};

// What is wrong with an .ico; icon_ok when nothing.
enum icon_result {
  icon_ok,
  icon_not_opened,
  icon_not_read,
  icon_not_an_icon,  // no icon directory: another kind of file, or a cursor
  icon_directory_cut_short,
  icon_image_outside,    // an image lies beyond the end of the file
  icon_image_not_image,  // an image is neither a bitmap nor a PNG
  icon_image_cut_short,  // a bitmap holds fewer bytes than its header says
  icon_too_many_images,
};

// Why, in a few words, for the line that refuses the file.
const char *icon_result_text(icon_result result);

// Reads the directory of the .ico in and checks that every image lies
// inside the file.
icon_result read_icon_directory(FILE *in, icon_file *icon);

// Reads image number index into out (icon->images[index].size bytes) and
// checks that it is a bitmap or a PNG whole. The image's bit count is taken
// from a bitmap's header when the directory left it 0, as Windows picks an
// icon's image by it.
icon_result read_icon_image(FILE *in, icon_file *icon, int index, BYTE *out);

// The bytes of an icon's group resource for icon_max_images images.
const size_t icon_group_max_size = 6 + 14 * icon_max_images;

// Writes the group directory that names every image of the icon by its
// RT_ICON ID, 1 to n in the .ico's order (the .ico's directory with IDs in
// place of file offsets), into out (icon_group_max_size bytes) and returns
// its size.
size_t build_icon_group(const icon_file *icon, BYTE *out);

#endif
