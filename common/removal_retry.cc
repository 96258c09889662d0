/*
 * Decides whether a failed deletion merits another try and sleeps between tries, charging each
 * pause to the caller's budget.
 */
#include "common/removal_retry.h"

#include <windows.h>

namespace {

const unsigned long first_pause_ms = 10;
const unsigned long longest_pause_ms = 250;

}  // namespace

bool removal_worth_retrying(unsigned long error, unsigned long attributes) {
  switch (error) {
    case ERROR_SHARING_VIOLATION: return true;
    case ERROR_ACCESS_DENIED: return !(attributes & FILE_ATTRIBUTE_READONLY);
    case ERROR_DIR_NOT_EMPTY: return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    default: return false;
  }
}

bool wait_to_retry(retry_budget *budget, unsigned long error, unsigned long attributes) {
  if (budget->left_ms == 0 || !removal_worth_retrying(error, attributes)) return false;
  unsigned long pause = budget->pause_ms ? budget->pause_ms : first_pause_ms;
  // Cutting the last pause lets left_ms end at 0 instead of wrapping.
  if (pause > budget->left_ms) pause = budget->left_ms;
  Sleep(pause);
  budget->left_ms -= pause;
  // Pauses from a fresh budget run 10, 20, 40, 80, 160, then 250 ms.
  budget->pause_ms = pause * 2 > longest_pause_ms ? longest_pause_ms : pause * 2;
  return true;
}
