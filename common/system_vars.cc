#include "common/system_vars.h"

#include <stdio.h>
#include <string.h>

#include "common/file_system.h"
#include "common/path.h"
#include "common/text_file.h"

namespace {

// The variables of "__system.php", in its order: every writer of the file
// and of the environment the cached mode's file reads takes them from here.
// The last, the data folder's, is there only where the application has one.
const char *const var_names[] = {"VOK_WINDOWS", "VOK_SYSTEM", "VOK_TEMP",
                                 "VOK_CURRENT", "VOK_SELF",   "VOK_DATA"};
const int var_count = sizeof var_names / sizeof *var_names;
const int data_var = var_count - 1;
const int name_units = 32;  // a name's UTF-16 buffer

template <size_t n>
void write_pieces(text_writer *w, const char *const (&pieces)[n]) {
  for (const char *piece : pieces) text_write_string(w, piece);
}

// The lines that follow the assignments: the values hold bytes of the ANSI
// code page, as PHP 5 and 7.0 take paths. PHP 7.1 and later take paths in a
// code page of their own (UTF-8 unless php.ini says otherwise): there the
// values are converted to it, so that they equal getcwd() and __DIR__ byte
// for byte. Behind function_exists the file stays PHP 5.3 and later. The
// data folder's line (with data) tests whether it is set, for the cached
// mode's file has it only where the environment does.
void write_conversion(text_writer *w, bool data) {
  text_write_string(w, "\tif (function_exists('sapi_windows_cp_conv')) {\n");
  for (int i = 0; i < var_count; i++) {
    const char *name = var_names[i];
    if (i == data_var && !data) continue;
    text_write_string(w, "\t\t");
    if (i == data_var) {
      const char *test[] = {"if (isset($", name, ")) "};
      write_pieces(w, test);
    }
    const char *line[] = {"$", name,
                          " = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), "
                          "sapi_windows_cp_get(), $",
                          name, ");\n"};
    write_pieces(w, line);
  }
  text_write_string(w, "\t}\n");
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
  // Static for its size; the main thread's alone (the stub's other threads
  // write no __system.php).
  static char escaped[2 * (path_size - 1) + 1];
  const char *values[] = {windows_dir, system_dir, temp_dir, current_dir, own_path, data_dir};
  static_assert(sizeof values / sizeof *values == var_count, "one value per variable");
  for (const char *value : values)
    if (value && strlen(value) > (size_t)path_size - 1) return false;
  text_writer w;
  if (!text_writer_open(&w, target)) return false;
  text_write_string(&w, "<?php\n");
  for (int i = 0; i < var_count; i++) {
    if (!values[i]) continue;
    const char *line[] = {"\t$", var_names[i], " = \"", escape_backslashes(values[i], escaped),
                          "\";\n"};
    write_pieces(&w, line);
  }
  write_conversion(&w, data_dir != 0);
  text_write_string(&w, "?>\n");
  if (text_writer_close(&w)) return true;
  delete_file(target);  // half a file would break every include of it
  return false;
}

bool write_system_vars_reader(const char *target) {
  text_writer w;
  if (!text_writer_open(&w, target)) return false;
  text_write_string(&w, "<?php\n");
  // $_SERVER first: PHP fills it from the C runtime's copy of the
  // environment, byte for byte. getenv() asks GetEnvironmentVariableA for the
  // size first, which Wine answers in characters, cutting double-byte values.
  for (int i = 0; i < data_var; i++) {
    const char *name = var_names[i];
    const char *line[] = {
        "\t$", name,    " = isset($_SERVER[\"", name, "\"]) ? $_SERVER[\"", name, "\"] : getenv(\"",
        name,  "\");\n"};
    write_pieces(&w, line);
  }
  // The data folder's only when the environment has it.
  const char *data = var_names[data_var];
  const char *lines[] = {"\tif (isset($_SERVER[\"",
                         data,
                         "\"])) $",
                         data,
                         " = $_SERVER[\"",
                         data,
                         "\"];\n\telseif (getenv(\"",
                         data,
                         "\") !== false) $",
                         data,
                         " = getenv(\"",
                         data,
                         "\");\n"};
  write_pieces(&w, lines);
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
  static_assert(sizeof values / sizeof *values == data_var, "one value per variable");
  // Static for their size; the main thread's alone, as the environment is set
  // before PHP starts.
  static WCHAR name[name_units], value[path_size];
  for (int i = 0; i < data_var; i++)
    if (!to_wide(var_names[i], name, name_units) || !to_wide(values[i], value, path_size) ||
        !SetEnvironmentVariableW(name, value))
      return false;
  return true;
}

bool set_data_dir_environment(const char *data_dir) {
  static WCHAR name[name_units], value[path_size];
  if (!to_wide(var_names[data_var], name, name_units)) return false;
  if (!data_dir)
    return SetEnvironmentVariableW(name, 0) || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
  return to_wide(data_dir, value, path_size) && SetEnvironmentVariableW(name, value);
}
