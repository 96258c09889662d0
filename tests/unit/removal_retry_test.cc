// Which failed deletions are worth another try, and a removal that outlasts
// a file held for a moment.
#include "common/removal_retry.h"

#include <windows.h>

#include <string>

#include "stub/tree_walk.h"
#include "tests/unit/unit_support.h"

namespace {

struct retry_case {
  const char *name;
  DWORD error;
  DWORD attributes;
  bool retried;
};

class RetryDecision : public ::testing::TestWithParam<retry_case> {};

TEST_P(RetryDecision, Judged) {
  const retry_case &c = GetParam();
  EXPECT_EQ(removal_worth_retrying(c.error, c.attributes), c.retried);
}

const retry_case retry_cases[] = {
    {"in_use", ERROR_SHARING_VIOLATION, FILE_ATTRIBUTE_ARCHIVE, true},
    {"in_use_read_only", ERROR_SHARING_VIOLATION, FILE_ATTRIBUTE_READONLY, true},
    {"delete_pending_or_mapped", ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_ARCHIVE, true},
    {"read_only_file", ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_READONLY, false},
    {"read_only_hidden_file", ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
     false},
    {"read_only_directory", ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY,
     false},
    {"directory_emptying", ERROR_DIR_NOT_EMPTY, FILE_ATTRIBUTE_DIRECTORY, true},
    {"file_not_empty_makes_no_sense", ERROR_DIR_NOT_EMPTY, FILE_ATTRIBUTE_ARCHIVE, false},
    {"gone_already", ERROR_FILE_NOT_FOUND, FILE_ATTRIBUTE_ARCHIVE, false},
    {"path_gone", ERROR_PATH_NOT_FOUND, FILE_ATTRIBUTE_DIRECTORY, false},
    {"name_too_long", ERROR_FILENAME_EXCED_RANGE, FILE_ATTRIBUTE_ARCHIVE, false},
};

INSTANTIATE_TEST_SUITE_P(Errors, RetryDecision, ::testing::ValuesIn(retry_cases), row_name());

TEST(RetryBudget, PausesGrowAndNeverPassTheBudget) {
  retry_budget budget = make_retry_budget(100);
  int tries = 0;
  while (wait_to_retry(&budget, ERROR_SHARING_VIOLATION, 0)) tries++;
  // 10 + 20 + 40, then the 30 ms that are left.
  EXPECT_EQ(tries, 4);
  EXPECT_EQ(budget.left_ms, 0u);
  EXPECT_FALSE(wait_to_retry(&budget, ERROR_SHARING_VIOLATION, 0));
}

TEST(RetryBudget, AFinalFailureSpendsNothing) {
  retry_budget budget = make_retry_budget(100);
  EXPECT_FALSE(wait_to_retry(&budget, ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(budget.left_ms, 100u);
}

struct held_file {
  HANDLE handle;
  DWORD ms;
};

DWORD WINAPI close_later(void *p) {
  held_file *held = (held_file *)p;
  Sleep(held->ms);
  CloseHandle(held->handle);
  return 0;
}

struct hold_case {
  const char *name;
  DWORD share;
};

class PatientRemovalOf : public ScratchTest, public ::testing::WithParamInterface<hold_case> {};

// Held for 300 ms, as a scanner holds a new file: without delete sharing the
// deletion fails in use; with it the file is left delete-pending and its
// folder is not empty until the holder lets go.
TEST_P(PatientRemovalOf, AFileHeldForAMomentGoesAllTheSame) {
  std::string root = at("vok0");
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((root + "\\sub").c_str(), nullptr));
  ASSERT_TRUE(write_file(root + "\\sub\\new.dll", "image"));
  held_file held = {CreateFileA((root + "\\sub\\new.dll").c_str(), GENERIC_READ, GetParam().share,
                                nullptr, OPEN_EXISTING, 0, nullptr),
                    300};
  ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
  HANDLE closer = CreateThread(nullptr, 0, close_later, &held, 0, nullptr);
  ASSERT_NE(closer, nullptr);
  EXPECT_EQ(remove_tree(root.c_str()), 0);
  WaitForSingleObject(closer, INFINITE);
  CloseHandle(closer);
  EXPECT_FALSE(path_exists(root));
}

const hold_case hold_cases[] = {
    {"unshared", 0},
    {"sharing_all_but_deletion", FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"sharing_deletion", FILE_SHARE_READ | FILE_SHARE_DELETE},
};

INSTANTIATE_TEST_SUITE_P(Holders, PatientRemovalOf, ::testing::ValuesIn(hold_cases), row_name());

class PatientRemoval : public ScratchTest {};

TEST_F(PatientRemoval, WithoutBudgetAHeldFileStays) {
  std::string root = at("vok0");
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  ASSERT_TRUE(write_file(root + "\\held.txt", "x"));
  ASSERT_TRUE(write_file(root + "\\other.txt", "x"));
  HANDLE h = CreateFileA((root + "\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(remove_tree(root.c_str(), 0), -1);
  CloseHandle(h);
  EXPECT_EQ(list_tree(root), "held.txt");
}

}  // namespace
