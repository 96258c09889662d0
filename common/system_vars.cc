#include "common/system_vars.h"

#include <stdio.h>
#include <string.h>

#include "common/file_system.h"
#include "common/path.h"
#include "common/text_file.h"

// Behind function_exists the file stays PHP 5.3 and later.
const char system_vars_conversion[] =
    "\tif (function_exists('sapi_windows_cp_conv')) {\n"
    "\t\t$VOK_WINDOWS = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), "
    "$VOK_WINDOWS);\n"
    "\t\t$VOK_SYSTEM = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), "
    "$VOK_SYSTEM);\n"
    "\t\t$VOK_TEMP = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), "
    "$VOK_TEMP);\n"
    "\t\t$VOK_CURRENT = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), "
    "$VOK_CURRENT);\n"
    "\t\t$VOK_SELF = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), "
    "$VOK_SELF);\n"
    "\t}\n";

const char system_vars_data_conversion[] =
    "\t\tif (isset($VOK_DATA)) $VOK_DATA = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), "
    "sapi_windows_cp_get(), $VOK_DATA);\n";

namespace {

// system_vars_conversion, with the data folder's line inside its block.
void write_conversion(text_writer *w, bool data) {
  if (!data) {
    text_write_string(w, system_vars_conversion);
    return;
  }
  size_t closing = sizeof system_vars_conversion - 1 - (sizeof "\t}\n" - 1);
  static char head[sizeof system_vars_conversion];
  memcpy(head, system_vars_conversion, closing);
  head[closing] = '\0';
  text_write_string(w, head);
  text_write_string(w, system_vars_data_conversion);
  text_write_string(w, system_vars_conversion + closing);
}

}  // namespace

char *escape_backslashes(const char *src, char *dst) {
  char *out = dst;
  do {
    if (*src == '\\' || *src == '$' || *src == '"') *out++ = '\\';
    *out++ = *src;
  } while (*src++);
  return dst;
}

bool write_system_vars(const char *target, const char *windows_dir, const char *system_dir,
                       const char *temp_dir, const char *current_dir, const char *own_path,
                       const char *data_dir) {
  static char escaped[2 * (path_size - 1) + 1];
  struct {
    const char *name;
    const char *value;
  } vars[] = {
      {"VOK_WINDOWS", windows_dir}, {"VOK_SYSTEM", system_dir}, {"VOK_TEMP", temp_dir},
      {"VOK_CURRENT", current_dir}, {"VOK_SELF", own_path},     {"VOK_DATA", data_dir},
  };
  for (const auto &var : vars)
    if (var.value && strlen(var.value) > (size_t)path_size - 1) return false;
  text_writer w;
  if (!text_writer_open(&w, target)) return false;
  text_write_string(&w, "<?php\n");
  for (const auto &var : vars) {
    if (!var.value) continue;
    text_write_string(&w, "\t$");
    text_write_string(&w, var.name);
    text_write_string(&w, " = \"");
    text_write_string(&w, escape_backslashes(var.value, escaped));
    text_write_string(&w, "\";\n");
  }
  write_conversion(&w, data_dir != 0);
  text_write_string(&w, "?>\n");
  if (text_writer_close(&w)) return true;
  delete_file(target);  // half a file would break every include of it
  return false;
}

namespace {

// The variables of "__system.php", in its order.
const char *const var_names[] = {"VOK_WINDOWS", "VOK_SYSTEM", "VOK_TEMP", "VOK_CURRENT",
                                 "VOK_SELF"};

}  // namespace

bool write_system_vars_reader(const char *target) {
  text_writer w;
  if (!text_writer_open(&w, target)) return false;
  text_write_string(&w, "<?php\n");
  // $_SERVER first: PHP fills it from the C runtime's copy of the
  // environment, byte for byte. getenv() asks GetEnvironmentVariableA for the
  // size first, which Wine answers in characters, cutting double-byte values.
  for (const char *name : var_names) {
    text_write_string(&w, "\t$");
    text_write_string(&w, name);
    text_write_string(&w, " = isset($_SERVER[\"");
    text_write_string(&w, name);
    text_write_string(&w, "\"]) ? $_SERVER[\"");
    text_write_string(&w, name);
    text_write_string(&w, "\"] : getenv(\"");
    text_write_string(&w, name);
    text_write_string(&w, "\");\n");
  }
  text_write_string(
      &w,
      "\tif (isset($_SERVER[\"VOK_DATA\"])) $VOK_DATA = $_SERVER[\"VOK_DATA\"];\n"
      "\telseif (getenv(\"VOK_DATA\") !== false) $VOK_DATA = getenv(\"VOK_DATA\");\n");
  // The environment holds the same ANSI bytes as the generated file.
  write_conversion(&w, /*data=*/true);
  text_write_string(&w, "?>\n");
  if (text_writer_close(&w)) return true;
  delete_file(target);
  return false;
}

bool set_system_vars_environment(const char *windows_dir, const char *system_dir,
                                 const char *temp_dir, const char *current_dir,
                                 const char *own_path) {
  const char *values[] = {windows_dir, system_dir, temp_dir, current_dir, own_path};
  static_assert(sizeof values / sizeof *values == sizeof var_names / sizeof *var_names,
                "one value per variable");
  static WCHAR name[32], value[path_size];
  for (size_t i = 0; i < sizeof values / sizeof *values; i++)
    if (!to_wide(var_names[i], name, 32) || !to_wide(values[i], value, path_size) ||
        !SetEnvironmentVariableW(name, value))
      return false;
  return true;
}

bool set_data_dir_environment(const char *data_dir) {
  static WCHAR value[path_size];
  if (!data_dir)
    return SetEnvironmentVariableW(L"VOK_DATA", 0) || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
  return to_wide(data_dir, value, path_size) && SetEnvironmentVariableW(L"VOK_DATA", value);
}
