#ifndef VOK_COMMON_REMOVAL_RETRY_H
#define VOK_COMMON_REMOVAL_RETRY_H

// A deletion that fails because another process still has the file (a
// virus scanner or the indexer looking at a freshly written file, an
// interpreter whose image is not yet unmapped, a file left delete-pending)
// usually succeeds a moment later. Such failures are tried again, with a
// short back-off, from one budget for a whole removal.

// About what a removal may spend waiting, in all.
const unsigned long removal_retry_ms = 2000;

struct retry_budget {
  unsigned long left_ms;
  unsigned long pause_ms;  // the next pause; doubles up to a cap
};

inline retry_budget make_retry_budget(unsigned long ms) { return retry_budget{ms, 0}; }

// True when a deletion that failed with error (GetLastError()) may succeed
// later: a sharing violation; access denied for what is not read-only (a
// delete-pending file, an image still mapped); a directory not yet empty
// (its entries delete-pending). A read-only file fails for good.
bool removal_worth_retrying(unsigned long error, unsigned long attributes);

// For a deletion of an entry with attributes that failed with error: when it
// is worth another try and budget allows, waits a little and returns true.
// Call restart_back_off before the first try of each entry.
bool wait_to_retry(retry_budget *budget, unsigned long error, unsigned long attributes);
inline void restart_back_off(retry_budget *budget) { budget->pause_ms = 0; }

#endif
