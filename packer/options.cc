#include "packer/options.h"

#include <string.h>
#include <wchar.h>

#include "common/console.h"
#include "packer/version_resource.h"

namespace {

// The options that take a text, and where each one goes.
struct text_option {
  const WCHAR *name;
  const WCHAR *pack_options::*field;
};
const text_option text_options[] = {
    {L"icon", &pack_options::icon},
    {L"name", &pack_options::name},
    {L"company", &pack_options::company},
    {L"version", &pack_options::version},
    {L"description", &pack_options::description},
    {L"copyright", &pack_options::copyright},
    {L"data", &pack_options::data},
};

// The options that are a word alone.
struct flag_option {
  const WCHAR *name;
  bool pack_options::*field;
};
const flag_option flag_options[] = {
    {L"help", &pack_options::help},         {L"cache", &pack_options::cache},
    {L"compress", &pack_options::compress}, {L"quiet", &pack_options::quiet},
    {L"windowed", &pack_options::windowed}, {L"verify", &pack_options::verify},
};

bool parse_wait(const WCHAR *value, wait_mode *mode) {
  if (wcscmp(value, L"never") == 0)
    *mode = wait_never;
  else if (wcscmp(value, L"error") == 0)
    *mode = wait_error;
  else if (wcscmp(value, L"always") == 0)
    *mode = wait_always;
  else
    return false;
  return true;
}

bool parse_messages(const WCHAR *value, message_language *language) {
  if (wcscmp(value, L"ja") == 0)
    *language = messages_ja;
  else if (wcscmp(value, L"en") == 0)
    *language = messages_en;
  else if (wcscmp(value, L"auto") == 0)
    *language = messages_auto;
  else
    return false;
  return true;
}

// "--name=value" and "--name" compare equal to name; *value is set for the
// first form.
bool is_option(const WCHAR *word, const WCHAR *name, const WCHAR **value) {
  size_t n = wcslen(name);
  if (wcsncmp(word, name, n) != 0) return false;
  if (word[n] == L'\0') {
    *value = 0;
    return true;
  }
  if (word[n] != L'=') return false;
  *value = word + n + 1;
  return true;
}

}  // namespace

options_result parse_options(int argc, WCHAR **argv, pack_options *options, const WCHAR **bad) {
  memset(options, 0, sizeof *options);
  for (int i = 1; i < argc; i++) {
    const WCHAR *word = argv[i];
    *bad = word;
    if (wcsncmp(word, L"--", 2) != 0) return options_unknown;
    const WCHAR *option = word + 2, *value = 0;
    bool flag = false;
    for (const flag_option &f : flag_options)
      if (!flag && wcscmp(option, f.name) == 0) flag = options->*f.field = true;
    if (flag) continue;
    const WCHAR **field = 0;
    bool wait = is_option(option, L"wait", &value);
    bool messages = !wait && is_option(option, L"messages", &value);
    for (const text_option &t : text_options)
      if (!wait && !messages && !field && is_option(option, t.name, &value))
        field = &(options->*t.field);
    if (!wait && !messages && !field) return options_unknown;
    if (!value) {
      if (i + 1 >= argc) return options_missing_value;
      value = argv[++i];
    }
    *bad = value;
    if (wait) {
      if (!parse_wait(value, &options->wait)) return options_bad_value;
      options->wait_set = true;
    } else if (messages) {
      if (!parse_messages(value, &options->messages)) return options_bad_value;
      options->messages_set = true;
    } else {
      WORD version[4];
      if (!*value) return options_bad_value;
      if (field == &options->version && !parse_version(value, version)) return options_bad_value;
      if (field == &options->data && wcslen(value) >= data_name_units) return options_bad_value;
      *field = value;
    }
  }
  if (options->windowed && options->wait_set) {
    *bad = L"--wait";
    return options_conflict;
  }
  return options_ok;
}

bool wants_settings(const pack_options *options) {
  return options->cache || options->compress || options->wait_set || options->quiet ||
         options->windowed || options->verify || options->messages_set || options->data;
}

bool wants_resources(const pack_options *options) {
  return options->icon || options->name || options->company || options->version ||
         options->description || options->copyright;
}

void print_usage() {
  console_print(
      "usage: pkvok [options]\n"
      "  Packs the folder \"pack\" of the current directory into a.exe, behind a copy of vok.exe.\n"
      "  Without options a.exe is vok.exe and the payload, as always.\n"
      "\n"
      "  --cache                   a.exe keeps its unpacked tree in %%LOCALAPPDATA%%\\vok and\n"
      "                            starts from it again, checked, instead of unpacking each time\n"
      "  --compress                store file contents as LZ4 blocks: a smaller a.exe\n"
      "  --wait error|always|never keep a console window that a.exe has to itself open at the\n"
      "                            end (error: only when the run failed)\n"
      "  --quiet                   a.exe prints no banner; its own messages, only on a failure,\n"
      "                            go to standard error\n"
      "  --messages ja|en|auto     the language of a.exe's messages (auto: Japanese where the\n"
      "                            user's Windows speaks Japanese, else English)\n"
      "  --windowed                a.exe opens no console window; failures in a message box\n"
      "  --data NAME               a folder %%APPDATA%%\\NAME for the application's lasting data\n"
      "  --verify                  a.exe checks its payload as it unpacks\n"
      "  --icon FILE.ico           a.exe's icon\n"
      "  --name TEXT               product name in a.exe's version resource\n"
      "  --company TEXT            company name\n"
      "  --version 1.2.3[.4]       file and product version\n"
      "  --description TEXT        file description (what Explorer and Windows' dialogs show)\n"
      "  --copyright TEXT          legal copyright\n"
      "  --help                    this list\n");
}
