// The cache's names: what a run forms, the removal's parser reads back as
// the same key; nothing else in the root parses as the cache's.
#include "stub/cache_names.h"

#include <string.h>
#include <windows.h>

#include <string>

#include "common/path.h"
#include "tests/unit/unit_support.h"

namespace {

const char key[] = "0123456789abcdef";
const char root[] = "C:\\Users\\me\\AppData\\Local\\vok";

// The last component of path, widened as a listing gives it.
std::wstring listed_name(const char *path) {
  const char *name = strrchr(path, '\\') + 1;
  return std::wstring(name, name + strlen(name));
}

TEST(CacheNames, KeyIsTheFirstEightBytesInLowerHex) {
  unsigned char sha[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xff};
  char formed[cache_key_size];
  form_cache_key(sha, formed);
  EXPECT_STREQ(formed, key);
}

TEST(CacheNames, FormedNamesParseBackToTheirKey) {
  char entry[path_size], lock[path_size], part[path_size], app[path_size], stamp[path_size];
  ASSERT_TRUE(cache_entry_path(entry, root, key));
  ASSERT_TRUE(cache_lock_path(lock, root, key));
  ASSERT_TRUE(cache_part_path(part, root, key, 4294967295UL));
  ASSERT_TRUE(cache_app_path(app, part));
  ASSERT_TRUE(cache_stamp_path(stamp, entry));
  EXPECT_EQ(std::string(entry), std::string(root) + "\\" + key);
  EXPECT_EQ(std::string(lock), std::string(entry) + ".lock");
  EXPECT_EQ(std::string(part), std::string(entry) + ".4294967295.part");
  EXPECT_EQ(std::string(app), std::string(part) + "\\app");
  EXPECT_EQ(std::string(stamp), std::string(entry) + "\\stamp");
  const struct {
    const char *path;
    cache_name_kind kind;
  } formed[] = {{entry, cache_name_entry}, {lock, cache_name_lock}, {part, cache_name_part}};
  for (const auto &f : formed) {
    char parsed[cache_key_size] = "";
    EXPECT_EQ(parse_cache_name(listed_name(f.path).c_str(), parsed), f.kind) << f.path;
    EXPECT_STREQ(parsed, key) << f.path;
  }
  char small_pid[path_size];
  ASSERT_TRUE(cache_part_path(small_pid, root, key, 0));
  char parsed[cache_key_size];
  EXPECT_EQ(parse_cache_name(listed_name(small_pid).c_str(), parsed), cache_name_part);
}

TEST(CacheNames, PatternsListTheLocksAndOneKeysCopies) {
  char locks[path_size], parts[path_size];
  ASSERT_TRUE(cache_locks_pattern(locks, root));
  ASSERT_TRUE(cache_parts_pattern(parts, root, key));
  EXPECT_EQ(std::string(locks), std::string(root) + "\\*.lock");
  EXPECT_EQ(std::string(parts), std::string(root) + "\\" + key + ".*.part");
}

TEST(CacheNames, NamesTooLongAreRefused) {
  std::string deep(path_size - 10, 'd');
  char out[path_size];
  EXPECT_FALSE(cache_part_path(out, deep.c_str(), key, 123));
  EXPECT_FALSE(cache_lock_path(out, deep.c_str(), key));
}

// Names in the root that are no run's: they never parse, so no removal
// takes them.
TEST(CacheNames, OtherNamesDoNotParse) {
  const WCHAR *others[] = {
      L"",
      L"vok1.lock",  // a fresh run's lock
      L"vok1",       // a fresh run's directory
      L"desktop.ini",
      L"0123456789abcde",            // a key too short
      L"0123456789abcdef0",          // too long
      L"0123456789ABCDEF",           // upper case
      L"0123456789abcdeg.lock",      // no hex digit
      L"0123456789abcdef.LOCK",      // another case
      L"0123456789abcdef.lock.old",  // a lock's backup
      L"0123456789abcdef.lock ",     // a trailing space
      L"0123456789abcdef.lck",
      L"0123456789abcdef.part",      // no pid
      L"0123456789abcdef..part",     // an empty pid
      L"0123456789abcdef.12a.part",  // no decimal pid
      L"0123456789abcdef.-12.part",
      L"0123456789abcdef.12.part.old",  // a copy's backup
      L"0123456789abcdef.12.PART",
      L"0123456789abcdef12.part",  // no dot before the pid
      L"0123456789abcdef.12part",
      L"0123456789abcdef.12.part\\x",  // a path below a copy
      L"01234~1.LOC",                  // a short name a pattern matches
      L"\xff10\x31\x32\x33\x34\x35\x36\x37\x38\x39\x61\x62\x63\x64\x65\x66.lock",  // a fullwidth 0
  };
  for (const WCHAR *name : others) {
    char parsed[cache_key_size] = "untouched";
    EXPECT_EQ(parse_cache_name(name, parsed), cache_name_other) << std::wstring(name).size();
    EXPECT_STREQ(parsed, "untouched");
  }
}

}  // namespace
