#include "stub/outcome_message.h"

#include <string.h>

#include "common/messages.h"
#include "stub/own_settings.h"

namespace {

struct message_pair {
  const char *japanese, *english;
};

message_pair messages_of(stub_outcome outcome) {
  switch (outcome) {
    case stub_success: break;
    case stub_dir_not_created: return {MSG_STUB_DIR_NOT_CREATED, MSG_STUB_DIR_NOT_CREATED_EN};
    case stub_dir_not_removed: return {MSG_STUB_DIR_NOT_REMOVED, MSG_STUB_DIR_NOT_REMOVED_EN};
    case stub_not_unpacked: return {MSG_STUB_NOT_UNPACKED, MSG_STUB_NOT_UNPACKED_EN};
    case stub_vars_not_written: return {MSG_STUB_VARS_NOT_WRITTEN, MSG_STUB_VARS_NOT_WRITTEN_EN};
    case stub_data_not_made: return {MSG_STUB_DATA_NOT_MADE, MSG_STUB_DATA_NOT_MADE_EN};
    case stub_config_not_copied:
    case stub_config_not_read:
    case stub_config_not_written: return {MSG_CONFIG_NOT_READ, MSG_CONFIG_NOT_READ_EN};
    case stub_interpreter_not_started:
    case stub_command_refused: return {MSG_INTERPRETER_NOT_STARTED, MSG_INTERPRETER_NOT_STARTED_EN};
  }
  return {0, 0};
}

// Appends n bytes of code_page at p to text (at *used of units), leaving
// room for the NUL; false when they do not fit or do not convert.
bool widen(const char *p, int n, UINT code_page, WCHAR *text, int units, int *used) {
  if (n == 0) return true;
  int room = units - 1 - *used;
  if (room <= 0) return false;
  int made = MultiByteToWideChar(code_page, 0, p, n, text + *used, room);
  *used += made;
  return made > 0;
}

}  // namespace

message_language spoken_language(unsigned char setting, LANGID ui_language) {
  if (setting == messages_en) return messages_en;
  if (setting == messages_auto && PRIMARYLANGID(ui_language) != LANG_JAPANESE) return messages_en;
  return messages_ja;
}

message_language own_language() {
  const pack_settings *settings = own_settings();
  if (!settings) return messages_ja;
  // Asked only for auto: the answer costs a look at the user's profile.
  LANGID ui = settings->messages == messages_auto ? GetUserDefaultUILanguage() : 0;
  return spoken_language(settings->messages, ui);
}

bool own_quiet() {
  const pack_settings *settings = own_settings();
  return settings && (settings->flags & setting_quiet);
}

const char *outcome_format(stub_outcome outcome, message_language language) {
  message_pair pair = messages_of(outcome);
  return language == messages_en ? pair.english : pair.japanese;
}

int outcome_message(stub_outcome outcome, const char *directory, message_language language,
                    WCHAR *text, int units) {
  if (units < 1) return 0;
  text[0] = 0;
  const char *format = outcome_format(outcome, language);
  if (!format) return 0;
  // What -fexec-charset made of the Japanese; the English is ASCII, the same in it.
  const UINT message_code_page = 932;
  const char *mark = strstr(format, "%s");
  int length = (int)strlen(format) - 1;  // without its "\n"
  int before = mark ? (int)(strlen(format) - strlen(mark)) : length;
  int used = 0;
  bool whole = widen(format, before, message_code_page, text, units, &used);
  if (whole && mark) {
    whole = widen(directory, (int)strlen(directory), CP_ACP, text, units, &used) &&
            widen(mark + 2, length - before - 2, message_code_page, text, units, &used);
  }
  if (!whole) used = 0;
  text[used] = 0;
  return used;
}
