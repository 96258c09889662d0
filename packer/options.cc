/*
 * Turns pkvok's command line into a pack_options by looking each word up in small tables, whose
 * rows say through a member pointer which field to set. parse_options notes in an options_failure
 * the word it is reading, and print_options_failure makes a console line of that when parsing
 * stops. Texts are kept as pointers into argv, not copies, so argv must stay alive as long as the
 * options are used. Once parsing has succeeded, wants_settings and wants_resources tell the caller
 * which parts of the stub have to change.
 */
#include "packer/options.h"

#include <string.h>
#include <wchar.h>

#include "common/console.h"
#include "common/contained_name.h"
#include "packer/version_resource.h"

namespace {

// Far longer than any option's name.
const size_t wide_option_units = 64;

// The options that take a text, where each one goes and the form it takes.
struct text_option {
  const WCHAR *name;
  // A pointer to member, so one loop can store into whichever field the matching row names.
  const WCHAR *pack_options::*field;
  const char *form;
};
const char version_form[] = "one to four numbers 0-65535: 2.3.1";
// A macro, not an array like the other forms, so that data_fault can join it to its own literals
// at compile time.
#define DATA_FORM "one or two folder names: Acme\\Invoices"
const text_option text_options[] = {
    {L"icon", &pack_options::icon, "an icon file: app.ico"},
    {L"name", &pack_options::name, "a text, not empty: \"Invoice tool\""},
    {L"company", &pack_options::company, "a text, not empty: \"Acme Ltd\""},
    {L"version", &pack_options::version, version_form},
    {L"description", &pack_options::description, "a text, not empty: \"Invoices for Acme\""},
    {L"copyright", &pack_options::copyright, "a text, not empty: \"(C) 2026 Acme Ltd\""},
    {L"data", &pack_options::data, DATA_FORM},
};
const char wait_form[] = "error, always or never";
const char messages_form[] = "ja, en or auto";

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

// The words an option of a few choices takes, and what each one means.
struct choice {
  const WCHAR *word;
  unsigned char value;
};
const choice wait_choices[] = {
    {L"never", wait_never}, {L"error", wait_error}, {L"always", wait_always}};
const choice message_choices[] = {
    {L"ja", messages_ja}, {L"en", messages_en}, {L"auto", messages_auto}};

// The array size is deduced, so a new row in a table needs no change here. T lets the same code
// fill either enum. The match is case-sensitive, and *out keeps its value when no word matches.
template <size_t n, typename T>
bool parse_choice(const WCHAR *value, const choice (&choices)[n], T *out) {
  for (const choice &c : choices)
    if (wcscmp(value, c.word) == 0) {
      *out = (T)c.value;
      return true;
    }
  return false;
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
  // Turns away a longer word that only begins with name: for "icon", "icons" stops here, while
  // "icon=app.ico" goes on with value at "app.ico". "icon=" gives an empty value, not a null one.
  if (word[n] != L'=') return false;
  *value = word + n + 1;
  return true;
}

// Why a --data NAME is refused, and its form; null for a name it takes.
const char *data_fault(const WCHAR *value) {
  // One unit is held back for the NUL, since make_settings copies the name into the settings block
  // with an unbounded wcscpy.
  switch (data_name_fault(value, data_name_units - 1)) {
    case name_fine: return 0;
    case name_empty: return "an empty part; " DATA_FORM;
    case name_dots_only: return "a part of only dots and blanks; " DATA_FORM;
    case name_device: return "a device name of Windows; " DATA_FORM;
    case name_not_plain: return "a drive, '/' or a character no file name holds; " DATA_FORM;
    case name_trimmed: return "a part that ends in a dot or a blank; " DATA_FORM;
    case name_too_deep: return "more than two parts; " DATA_FORM;
    case name_too_long: return "longer than 63 characters; " DATA_FORM;
  }
  // Reached only by a fault without a case above; being non-null, it still refuses the name.
  return DATA_FORM;
}

}  // namespace

options_result parse_options(int argc, WCHAR **argv, pack_options *options,
                             options_failure *failure) {
  // Zero stands for "not given": false flags and null texts are what wants_settings and
  // wants_resources test for.
  memset(options, 0, sizeof *options);
  memset(failure, 0, sizeof *failure);
  failure->form = "unknown option: pkvok --help lists them";
  for (int i = 1; i < argc; i++) {
    const WCHAR *word = argv[i];
    failure->bad = word;
    if (wcsncmp(word, L"--", 2) != 0) return options_unknown;
    const WCHAR *option = word + 2, *value = 0;
    bool flag = false;
    // Flags match as whole words only, so "--cache=1" matches no table and ends as an unknown
    // option.
    for (const flag_option &f : flag_options)
      if (!flag && wcscmp(option, f.name) == 0) flag = options->*f.field = true;
    if (flag) continue;
    const WCHAR **field = 0;
    bool wait = is_option(option, L"wait", &value);
    bool messages = !wait && is_option(option, L"messages", &value);
    // When neither matched, messages_form is only a placeholder that the table loop or the unknown
    // branch replaces.
    failure->form = wait ? wait_form : messages_form;
    for (const text_option &t : text_options)
      if (!wait && !messages && !field && is_option(option, t.name, &value)) {
        field = &(options->*t.field);
        failure->form = t.form;
      }
    if (!wait && !messages && !field) {
      failure->form = "unknown option: pkvok --help lists them";
      return options_unknown;
    }
    failure->option = word;
    // Leaves out the '=' and the value: in "--wait=sometimes" value starts at unit 7, so the
    // length is 7 - 1 = 6, which is "--wait".
    failure->option_len = value ? (size_t)(value - 1 - word) : wcslen(word);
    if (!value) {
      if (i + 1 >= argc) return options_missing_value;
      // The next word is taken whatever it looks like: "--name --quiet" sets the name to "--quiet"
      // and leaves the quiet flag off.
      value = argv[++i];
    }
    failure->bad = value;
    if (wait) {
      if (!parse_choice(value, wait_choices, &options->wait)) return options_bad_value;
      // Kept apart from the value because "--wait never" is a request too.
      options->wait_set = true;
    } else if (messages) {
      if (!parse_choice(value, message_choices, &options->messages)) return options_bad_value;
      options->messages_set = true;
    } else {
      WORD version[4];
      if (!*value) return options_bad_value;
      // The numbers are parsed only to check them; the field keeps the text.
      if (field == &options->version && !parse_version(value, version)) return options_bad_value;
      // data_fault gives verdict and reason at once: null lets the name through, anything else
      // becomes the form shown.
      if (field == &options->data && (failure->form = data_fault(value)) != 0)
        return options_bad_value;
      failure->form = 0;
      *field = value;
    }
  }
  // Tested after the loop, so the order of the two options does not matter. Even "--wait never"
  // conflicts.
  if (options->windowed && options->wait_set) {
    failure->bad = L"--wait";
    failure->option = 0;
    failure->form = "not with --windowed";
    return options_conflict;
  }
  return options_ok;
}

// True has a price: prepare_stub then refuses a stub in which it finds no settings block.
bool wants_settings(const pack_options *options) {
  return options->cache || options->compress || options->wait_set || options->quiet ||
         options->windowed || options->verify || options->messages_set || options->data;
}

// data is left out although it is a text option, because its name goes into the settings block.
bool wants_resources(const pack_options *options) {
  return options->icon || options->name || options->company || options->version ||
         options->description || options->copyright;
}

void print_usage() {
  // This is a format string, so a percent sign meant for the screen is doubled.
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

void print_options_failure(const options_failure *failure, options_result result) {
  console_print("  ! ");
  if (failure->option) {
    // The option as written, "--wait" also out of "--wait=sometimes".
    // Static, as the programs' text buffers are; pkvok has only its main thread.
    static WCHAR option[wide_option_units];
    size_t n =
        failure->option_len < wide_option_units ? failure->option_len : wide_option_units - 1;
    // Copied by length because the option may be followed by "=value" instead of a NUL; at most 63
    // units are taken so that the NUL fits.
    memcpy(option, failure->option, n * sizeof(WCHAR));
    option[n] = L'\0';
    console_print_wide(option);
  }
  // Here bad is the option itself, already printed above, so only the form follows: "  ! --icon
  // (needs an icon file: app.ico)".
  if (result == options_missing_value) {
    console_print(" (needs %s)\n", failure->form);
    return;
  }
  if (failure->option) console_print(" ");
  // An empty value would be invisible in the line, so it is shown as a pair of quotes.
  if (result == options_bad_value && !*failure->bad)
    console_print("\"\"");
  else
    console_print_wide(failure->bad);
  console_print(" (%s)\n", failure->form);
}
