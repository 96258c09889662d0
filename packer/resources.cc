#include "packer/resources.h"

#include <string.h>

#include "common/console.h"
#include "common/file_system.h"
#include "packer/icon_file.h"
#include "packer/resource_tree.h"
#include "packer/version_resource.h"

namespace {

const WORD icon_type = (WORD)(ULONG_PTR)RT_ICON;
const WORD group_type = (WORD)(ULONG_PTR)RT_GROUP_ICON;
const WORD version_type = (WORD)(ULONG_PTR)RT_VERSION;

// Static, as open_icon's path: buffers of up to 100 KiB, too large for the
// stack. pkvok has only its main thread.
// What the tree holds besides the stub's own resources.
BYTE icon_images[stub_size];
BYTE version_data[stub_size];
BYTE group_data[icon_group_max_size];
resource_list resources;
icon_file icon;

// Prints the line that names what and why (unless why is null: the caller
// prints it) and keeps what in shown for the final message.
bool refuse(const char *what, const char *why, char *shown, size_t size) {
  if (what != shown && size > 0) {
    size_t n = strlen(what) < size ? strlen(what) : size - 1;
    memcpy(shown, what, n);
    shown[n] = '\0';
  }
  if (why) console_print("  ! %s (%s)\n", shown, why);
  return false;
}

bool wants_version(const pack_options *o) {
  return o->name || o->company || o->version || o->description || o->copyright;
}

// Takes the stub's resources into the list, but for the types the options
// replace.
bool take_stub_resources(const stub_image *stub, const pack_options *options) {
  WORD replaced[3];
  int count = 0;
  if (options->icon) {
    replaced[count++] = icon_type;
    replaced[count++] = group_type;
  }
  if (wants_version(options)) replaced[count++] = version_type;
  return take_image_resources(&resources, stub->bytes, sizeof stub->bytes, &stub->headers, replaced,
                              count);
}

// Opens and checks the .ico's directory; the images are read once they are
// known to fit.
FILE *open_icon(const WCHAR *path, icon_result *result) {
  static WCHAR wide[wide_path_size];
  FILE *in = prefixed_wide_path(path, wide) ? open_file(wide, "rb") : 0;
  if (!in) {
    *result = icon_not_opened;
    return 0;
  }
  *result = read_icon_directory(in, &icon);
  if (*result == icon_ok) return in;
  fclose(in);
  return 0;
}

// Reads the icon's images behind one another into icon_images and points
// their resources at them.
icon_result read_images(FILE *in) {
  BYTE *next = icon_images;
  for (int i = 0; i < icon.count; i++) {
    icon_result result = read_icon_image(in, &icon, i, next);
    if (result != icon_ok) return result;
    for (int r = 0; r < resources.count; r++)
      if (resources.items[r].type == icon_type && resources.items[r].id == 1 + i)
        resources.items[r].data = next;
    next += icon.images[i].size;
  }
  // After the images: their bit counts may come from their headers.
  build_icon_group(&icon, group_data);
  return icon_ok;
}

// The line for a tree larger than the room: what the icon takes (or,
// without one, the version resource) and the room left for it beside
// everything else the tree holds.
bool refuse_too_large(bool with_icon, unsigned long long own, unsigned long long rest, DWORD room,
                      char *shown, size_t size) {
  unsigned long long left = rest > room ? 0 : room - rest;
  refuse(with_icon ? shown : "version resource", /*why=*/0, shown, size);
  console_print(with_icon ? "  ! %s (icon of %lld bytes, room for %lld)\n"
                          : "  ! %s (%lld bytes, room for %lld)\n",
                shown, (long long)own, (long long)left);
  return false;
}

// Lists the new tree's resources, the icon's images without their bytes,
// and returns the images' total size.
unsigned long long list_resources(const pack_options *options, bool with_icon,
                                  size_t version_size) {
  unsigned long long images = 0;
  for (int i = 0; with_icon && i < icon.count; i++) {
    add_resource(&resources, icon_type, (WORD)(1 + i), resource_language, 0, icon.images[i].size);
    images += icon.images[i].size;
  }
  if (with_icon)
    add_resource(&resources, group_type, 1, resource_language, group_data,
                 6 + 14 * (DWORD)icon.count);
  if (wants_version(options))
    add_resource(&resources, version_type, 1, resource_language, version_data, (DWORD)version_size);
  return images;
}

}  // namespace

bool prepare_resources(stub_image *stub, const pack_options *options, char *shown, size_t size) {
  section_room room;
  const char *why = find_section_room(stub, &room);
  if (why) return refuse("vok.exe", why, shown, size);
  resources.count = 0;
  if (!take_stub_resources(stub, options))
    return refuse("vok.exe", "its resources cannot be copied", shown, size);
  size_t version_size = 0;
  if (wants_version(options)) {
    version_size = build_version_resource(options, version_data, sizeof version_data);
    if (version_size == 0) return refuse("version resource", "its texts are too long", shown, size);
  }
  FILE *in = 0;
  if (options->icon) {
    display_form(options->icon, shown, (int)size);
    icon_result result;
    in = open_icon(options->icon, &result);
    if (!in) return refuse(shown, icon_result_text(result), shown, size);
  }

  // Sizes first: the images are read only once they are known to fit.
  bool with_icon = in != 0;
  unsigned long long images = list_resources(options, with_icon, version_size);
  unsigned long long own = with_icon ? images + 6 + 14ull * (DWORD)icon.count : version_size;
  // Images that add up to more than the stub size cannot fit whatever the
  // rest takes; the rest is measured without them (less their padding).
  bool measured = images <= sizeof icon_images;
  if (!measured)
    for (int r = 0; r < resources.count; r++)
      if (resources.items[r].type == icon_type) resources.items[r].size = 0;
  size_t tree_size = lay_out_tree(&resources, 0, 0);
  icon_result result = icon_ok;
  if (measured && tree_size <= room.room && with_icon) result = read_images(in);
  if (with_icon) fclose(in);
  if (!measured || tree_size > room.room)
    return refuse_too_large(with_icon, own, tree_size - (measured ? own : own - images), room.room,
                            shown, size);
  if (result != icon_ok) return refuse(shown, icon_result_text(result), shown, size);

  lay_out_tree(&resources, stub->bytes + room.raw_offset, room.virtual_address);
  add_resource_section(stub, &room, (DWORD)tree_size);
  return true;
}
