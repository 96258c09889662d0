// The sweep of directories that ended runs left: which names it looks at,
// what it does with the lock of each on real directories, and how a run
// claims its directory and lock.
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/run_control.h"
#include "stub/extraction_dir.h"
#include "stub/tree_walk.h"
#include "tests/unit/unit_support.h"

namespace {

struct entry_case {
  const char *name;
  const WCHAR *entry;
  DWORD attributes;
  sweep_entry kind;
  unsigned number;
};

class SweepEntry : public ::testing::TestWithParam<entry_case> {};

TEST_P(SweepEntry, Judged) {
  const entry_case &c = GetParam();
  unsigned number = 12345;
  EXPECT_EQ(sweep_entry_for(c.entry, c.attributes, &number), c.kind);
  if (c.kind != sweep_skip) {
    EXPECT_EQ(number, c.number);
  }
}

const DWORD dir = FILE_ATTRIBUTE_DIRECTORY, file = FILE_ATTRIBUTE_ARCHIVE;
const entry_case entry_cases[] = {
    {"first", L"vok0", dir, sweep_directory, 0},
    {"highest", L"vok65534", dir, sweep_directory, 65534},
    {"hidden_directory", L"vok12", dir | FILE_ATTRIBUTE_HIDDEN, sweep_directory, 12},
    {"lock", L"vok3.lock", file, sweep_lock, 3},
    {"lock_read_only", L"vok3.lock", file | FILE_ATTRIBUTE_READONLY, sweep_lock, 3},
    // Never a name a run makes.
    {"beyond_the_highest", L"vok65535", dir, sweep_skip, 0},
    {"far_beyond", L"vok99999999999", dir, sweep_skip, 0},
    {"leading_zero", L"vok07", dir, sweep_skip, 0},
    {"zero_zero", L"vok00", dir, sweep_skip, 0},
    {"no_number", L"vok", dir, sweep_skip, 0},
    {"letters", L"vokabulary", dir, sweep_skip, 0},
    {"number_then_letters", L"vok1a", dir, sweep_skip, 0},
    {"other_case", L"VOK1", dir, sweep_skip, 0},
    {"lock_other_case", L"vok1.LOCK", file, sweep_skip, 0},
    {"other_extension", L"vok1.tmp", file, sweep_skip, 0},
    {"lock_with_more", L"vok1.lock.txt", file, sweep_skip, 0},
    {"prefix_elsewhere", L"xvok1", dir, sweep_skip, 0},
    // A name of ours on the wrong kind of entry.
    {"file_named_as_directory", L"vok1", file, sweep_skip, 0},
    {"directory_named_as_lock", L"vok1.lock", dir, sweep_skip, 0},
    {"directory_link", L"vok1", dir | FILE_ATTRIBUTE_REPARSE_POINT, sweep_skip, 0},
};

INSTANTIATE_TEST_SUITE_P(Names, SweepEntry, ::testing::ValuesIn(entry_cases), row_name());

// The ID Windows reports for the directory at path.
dir_id id_of(const std::string &path) {
  dir_id id = {0, 0};
  HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
    id.volume = info.dwVolumeSerialNumber;
    id.index = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return id;
}

std::string record_of(dir_id id) {
  char record[lock_record_size];
  format_lock_record(id, record);
  return std::string(record, sizeof record);
}

// The bytes of a lock file, read while its run holds it (with delete access,
// so that only an opener sharing deletion gets in).
std::string lock_bytes(const std::string &path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(cannot open)";
  char bytes[256];
  DWORD n = 0;
  if (!ReadFile(h, bytes, sizeof bytes, &n, nullptr)) n = 0;
  CloseHandle(h);
  return std::string(bytes, n);
}

class Sweep : public ScratchTest {
 protected:
  void TearDown() override {
    for (HANDLE h : held) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    run_stop_flag = 0;
    ScratchTest::TearDown();
  }
  // A directory made as a run makes it, with a file and a folder in it; the
  // lock is held as by a live run, or, with ended, closed as when the run
  // was killed.
  void run(const std::string &name, bool ended) {
    HANDLE lock;
    ASSERT_EQ(claim_extraction_dir(at(name).c_str(), &lock), claim_made);
    ASSERT_TRUE(write_file(at(name) + "\\index.php", "<?php"));
    ASSERT_TRUE(CreateDirectoryA((at(name) + "\\php").c_str(), nullptr));
    ASSERT_TRUE(write_file(at(name) + "\\php\\php.ini", "x"));
    if (ended) {
      release_run_lock(lock, /*keep_file=*/true);
    } else {
      held.push_back(lock);
    }
  }
  // A user's own folder with a file in it.
  void folder(const std::string &name) {
    ASSERT_TRUE(CreateDirectoryA(at(name).c_str(), nullptr));
    ASSERT_TRUE(write_file(at(name) + "\\mine.txt", "mine"));
  }
  void sweep() { sweep_stale_dirs((dir + "\\").c_str()); }
  std::vector<HANDLE> held;
};

TEST_F(Sweep, TakesOnlyWhatEndedRunsLeft) {
  run("vok1", /*ended=*/true);
  run("vok2", /*ended=*/false);
  folder("vok3");  // no lock: a user's folder, or an earlier release's run
  ASSERT_TRUE(write_file(at("vok4.lock"), ""));                     // killed before its directory
  ASSERT_TRUE(write_file(at("vok5.lock"), record_of(id_of(dir))));  // killed after the removal
  // Killed between its directory and the ID: nothing is in it yet.
  ASSERT_TRUE(CreateDirectoryA(at("vok6").c_str(), nullptr));
  ASSERT_TRUE(write_file(at("vok6.lock"), record_of({0, 0})));
  // A user's folders with files of the locks' names, empty or not.
  folder("vok7");
  ASSERT_TRUE(write_file(at("vok7.lock"), ""));
  folder("vok8");
  ASSERT_TRUE(write_file(at("vok8.lock"), "mine"));
  ASSERT_TRUE(write_file(at("vok9.lock"), "mine"));
  // Something else under the name of a run's directory.
  ASSERT_TRUE(write_file(at("vok10"), "mine"));
  ASSERT_TRUE(write_file(at("vok10.lock"), ""));
  // Not names of ours.
  folder("vok05");
  ASSERT_TRUE(write_file(at("vok05.lock"), ""));
  sweep();
  EXPECT_EQ(list_tree(dir),
            "vok05 vok05.lock vok05\\mine.txt vok10 vok10.lock vok2 vok2.lock vok2\\index.php "
            "vok2\\php vok2\\php\\php.ini vok3 vok3\\mine.txt vok7 vok7.lock vok7\\mine.txt vok8 "
            "vok8.lock vok8\\mine.txt vok9.lock");
}

TEST_F(Sweep, AStaleLockBesideANewDirectoryLeavesItAlone) {
  // A run killed between its removal and the lock's deletion, and then a
  // program that makes directories without locks (an earlier release) took
  // the name. The old directory goes only after the new one exists, so
  // that the new one cannot get the old one's number on any file system.
  run("vok1", /*ended=*/true);
  ASSERT_TRUE(MoveFileA(at("vok1").c_str(), at("old").c_str()));
  folder("vok1");
  force_delete_tree(at("old"));
  sweep();
  EXPECT_EQ(list_tree(dir), "vok1 vok1.lock vok1\\mine.txt");
}

TEST_F(Sweep, WhatCannotGoNowStaysWithItsLock) {
  run("vok1", /*ended=*/true);
  HANDLE open = CreateFileA((at("vok1") + "\\index.php").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  held.push_back(open);
  sweep();
  EXPECT_EQ(list_tree(dir), "vok1 vok1.lock vok1\\index.php");
}

TEST_F(Sweep, StopsAfterAFewDozen) {
  for (int n = 0; n < 40; n++) run("vok" + std::to_string(n), /*ended=*/true);
  sweep();
  int left = 0;
  for (int n = 0; n < 40; n++) left += path_exists(at("vok" + std::to_string(n)));
  EXPECT_EQ(left, 40 - 32);
}

// What can never go, sorted ahead of a stale tree, costs only time: a tree
// with a read-only file (as a run ending with message 2 leaves it), a user's
// lock that holds no record of ours, a user's folder beside an empty lock
// (the previous release's, which Wine gives no private DACL).
TEST_F(Sweep, WhatCannotGoKeepsNothingElseFromGoing) {
  for (int n = 10; n < 50; n++) {
    std::string name = "vok" + std::to_string(n);
    if (n % 3 == 0) {
      run(name, /*ended=*/true);
      ASSERT_TRUE(SetFileAttributesA((at(name) + "\\index.php").c_str(), FILE_ATTRIBUTE_READONLY));
    } else if (n % 3 == 1) {
      ASSERT_TRUE(write_file(at(name + ".lock"), "mine"));
    } else {
      folder(name);
      ASSERT_TRUE(write_file(at(name + ".lock"), ""));
    }
  }
  run("vok50", /*ended=*/true);
  sweep();
  EXPECT_FALSE(path_exists(at("vok50")));
  EXPECT_FALSE(path_exists(at("vok50.lock")));
  EXPECT_TRUE(path_exists(at("vok48")));
  EXPECT_TRUE(path_exists(at("vok49.lock")));
  for (int n = 10; n < 50; n += 3)
    SetFileAttributesA((at("vok" + std::to_string(n)) + "\\index.php").c_str(),
                       FILE_ATTRIBUTE_NORMAL);
}

// A read-only lock of ours goes too, alone or beside its directory.
TEST_F(Sweep, ReadOnlyLocksOfOursGo) {
  run("vok1", /*ended=*/true);
  ASSERT_TRUE(write_file(at("vok2.lock"), record_of({0, 0})));
  ASSERT_TRUE(write_file(at("vok3.lock"), ""));
  for (const char *lock : {"vok1.lock", "vok2.lock", "vok3.lock"})
    ASSERT_TRUE(SetFileAttributesA(at(lock).c_str(), FILE_ATTRIBUTE_READONLY)) << lock;
  sweep();
  EXPECT_EQ(list_tree(dir), "");
}

TEST_F(Sweep, AStoppedRunSweepsNothing) {
  run("vok1", /*ended=*/true);
  run_stop_flag = 1;
  sweep();
  run_stop_flag = 0;
  EXPECT_EQ(list_tree(dir), "vok1 vok1.lock vok1\\index.php vok1\\php vok1\\php\\php.ini");
}

// ---------------------------------------------------------------- a run's claim

TEST_F(Sweep, AClaimMakesTheLockWithTheDirectorysID) {
  HANDLE lock;
  ASSERT_EQ(claim_extraction_dir(at("vok1").c_str(), &lock), claim_made);
  held.push_back(lock);
  EXPECT_TRUE(is_directory(at("vok1")));
  // Written through the held handle; others may read it meanwhile.
  EXPECT_EQ(lock_bytes(at("vok1.lock")), record_of(id_of(at("vok1"))));
  // Released without keeping the file: the lock goes.
  release_run_lock(lock, /*keep_file=*/false);
  held.clear();
  EXPECT_EQ(list_tree(dir), "vok1");
}

struct claim_case {
  const char *name;
  const char *made;  // what exists beforehand: "lock", "folder", "file"
  dir_claim expected;
  const char *left;
};

class Claim : public Sweep, public ::testing::WithParamInterface<claim_case> {};

TEST_P(Claim, TakesOnlyANumberWhoseDirectoryAndLockAreNew) {
  const claim_case &c = GetParam();
  std::string made = c.made;
  if (made == "lock") {
    ASSERT_TRUE(write_file(at("vok1.lock"), "theirs"));
  } else if (made == "folder") {
    folder("vok1");
  } else {
    ASSERT_TRUE(write_file(at("vok1"), "theirs"));
  }
  HANDLE lock;
  EXPECT_EQ(claim_extraction_dir(at("vok1").c_str(), &lock), c.expected);
  EXPECT_EQ(lock, INVALID_HANDLE_VALUE);
  EXPECT_EQ(list_tree(dir), c.left);
  if (made == "lock") {
    EXPECT_EQ(read_file(at("vok1.lock")), "theirs");
  }
}

const claim_case claim_cases[] = {
    // A lock alone keeps its number from every run.
    {"lock_without_directory", "lock", claim_taken, "vok1.lock"},
    // Made between the name's test and its creation, or by someone else.
    {"directory_without_lock", "folder", claim_taken, "vok1 vok1\\mine.txt"},
    {"file_of_the_name", "file", claim_taken, "vok1"},
};

INSTANTIATE_TEST_SUITE_P(Sweep, Claim, ::testing::ValuesIn(claim_cases), row_name());

TEST_F(Sweep, AClaimWhereNothingCanBeMadeFails) {
  HANDLE lock;
  EXPECT_EQ(claim_extraction_dir(at("missing\\vok1").c_str(), &lock), claim_failed);
  EXPECT_EQ(lock, INVALID_HANDLE_VALUE);
  EXPECT_EQ(list_tree(dir), "");
}

// ---------------------------------------------------------------- what a lock holds

TEST(LockRecord, ReadBackAsWritten) {
  const dir_id ids[] = {{0x5a000000, 0xa7e3c8}, {0xffffffff, 0xffffffffffffffffULL}, {0, 1}};
  for (const dir_id &id : ids) {
    std::string record = record_of(id);
    dir_id back = {0, 0};
    ASSERT_EQ(parse_lock_record(record.data(), record.size(), &back), lock_record_id) << record;
    EXPECT_EQ(back.volume, id.volume);
    EXPECT_EQ(back.index, id.index);
  }
  EXPECT_EQ(record_of({0x5a000000, 0xa7e3c8}), "5a000000 0000000000a7e3c8");
}

TEST(LockRecord, AnythingElseIsNotOurs) {
  struct {
    const char *bytes;
    lock_record expected;
  } rows[] = {
      // The previous release's lock, which it made after its directory.
      {"", lock_record_none},
      {"5a000000 0000000000a7e3c8", lock_record_id},
      {"5a000000 0000000000a7e3c8\r\n", lock_record_foreign},
      {"5a000000 0000000000a7e3c", lock_record_foreign},
      {"5A000000 0000000000A7E3C8", lock_record_foreign},
      {"5a000000-0000000000a7e3c8", lock_record_foreign},
      {"5a00000g 0000000000a7e3c8", lock_record_foreign},
      // The room a run takes before its directory exists.
      {"00000000 0000000000000000", lock_record_empty},
      {"5a000000 0000000000000000", lock_record_empty},
      {"mine", lock_record_foreign},
  };
  for (const auto &row : rows) {
    dir_id id;
    EXPECT_EQ(parse_lock_record(row.bytes, strlen(row.bytes), &id), row.expected) << row.bytes;
  }
}

}  // namespace
