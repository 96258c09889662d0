// The sweep of directories that ended runs left: which names it looks at,
// and what it does with the lock of each on real directories.
#include <windows.h>

#include <string>
#include <vector>

#include "stub/stub.h"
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

class Sweep : public ScratchTest {
 protected:
  void TearDown() override {
    for (HANDLE h : held) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    ScratchTest::TearDown();
  }
  // A directory with a file in it, and its lock file unless with_lock is
  // false.
  void left_by_a_run(const std::string &name, bool with_lock = true) {
    ASSERT_TRUE(CreateDirectoryA(at(name).c_str(), nullptr));
    ASSERT_TRUE(write_file(at(name) + "\\index.php", "<?php"));
    if (with_lock) {
      ASSERT_TRUE(write_file(at(name) + ".lock", ""));
    }
  }
  // Holds a lock as a live run does.
  void hold(const std::string &path) {
    held.push_back(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
  }
  std::string place() const { return dir + "\\"; }
  std::vector<HANDLE> held;
};

TEST_F(Sweep, TakesOnlyDirectoriesWhoseLockNobodyHolds) {
  left_by_a_run("vok1");               // a run that was killed
  left_by_a_run("vok2");               // a live run
  hold(at("vok2.lock"));
  left_by_a_run("vok3", false);        // a user's folder, or a run before its lock
  ASSERT_TRUE(write_file(at("vok4.lock"), ""));  // a lock left alone
  left_by_a_run("vok05");              // not a name of ours
  sweep_stale_dirs(place().c_str());
  EXPECT_EQ(list_tree(dir),
            "vok05 vok05.lock vok05\\index.php vok2 vok2.lock vok2\\index.php vok3 "
            "vok3\\index.php");
}

TEST_F(Sweep, WhatCannotGoNowStaysWithItsLock) {
  left_by_a_run("vok1");
  hold(at("vok1") + "\\index.php");
  ASSERT_TRUE(write_file(at("vok1") + "\\other.txt", "x"));
  sweep_stale_dirs(place().c_str());
  EXPECT_EQ(list_tree(dir), "vok1 vok1.lock vok1\\index.php");
}

TEST_F(Sweep, StopsAfterAFewDozen) {
  for (int n = 0; n < 40; n++) left_by_a_run("vok" + std::to_string(n));
  sweep_stale_dirs(place().c_str());
  int left = 0;
  for (int n = 0; n < 40; n++) left += path_exists(at("vok" + std::to_string(n)));
  EXPECT_EQ(left, 40 - 32);
}

TEST_F(Sweep, ARunsClaimMakesItsDirectoryUnsweepable) {
  ASSERT_TRUE(CreateDirectoryA(at("vok1").c_str(), nullptr));
  HANDLE lock;
  ASSERT_EQ(claim_run_lock(at("vok1").c_str(), &lock), lock_held);
  held.push_back(lock);
  ASSERT_TRUE(write_file(at("vok1") + "\\index.php", "<?php"));
  sweep_stale_dirs(place().c_str());
  EXPECT_EQ(list_tree(dir), "vok1 vok1.lock vok1\\index.php");
  // Released without keeping the file: nothing of the run is left but what
  // it did not remove.
  release_run_lock(at("vok1").c_str(), lock, false);
  held.clear();
  EXPECT_EQ(list_tree(dir), "vok1 vok1\\index.php");
}

TEST_F(Sweep, ANameWhoseLockIsLeftOverIsGivenUp) {
  ASSERT_TRUE(write_file(at("vok1.lock"), ""));
  ASSERT_TRUE(CreateDirectoryA(at("vok1").c_str(), nullptr));
  HANDLE lock;
  EXPECT_EQ(claim_run_lock(at("vok1").c_str(), &lock), lock_taken);
  EXPECT_EQ(lock, INVALID_HANDLE_VALUE);
  // The empty directory is removed again; the lock waits for a sweep.
  EXPECT_EQ(list_tree(dir), "vok1.lock");
}

TEST_F(Sweep, ADirectoryGoneBeforeItsClaimIsGivenUp) {
  // As when a sweep holding a left-over lock removed the new, empty
  // directory and deleted that lock before the run claimed it.
  HANDLE lock;
  EXPECT_EQ(claim_run_lock(at("vok1").c_str(), &lock), lock_taken);
  EXPECT_EQ(list_tree(dir), "");
}

}  // namespace
