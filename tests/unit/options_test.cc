// pkvok's command line: which words it takes, what each sets, and which word
// a refusal names, including --wait beside --windowed.
#include "packer/options.h"

#include <gtest/gtest.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "tests/unit/unit_support.h"

namespace {

struct options_row {
  const char *name;
  std::vector<const WCHAR *> args;
  options_result result;
  const WCHAR *bad;  // the word named, for a refusal
};

class ParseOptions : public ::testing::TestWithParam<options_row> {};

options_result parse(std::vector<const WCHAR *> args, pack_options *options, const WCHAR **bad) {
  std::vector<WCHAR *> argv{(WCHAR *)L"pkvok.exe"};
  for (const WCHAR *a : args) argv.push_back((WCHAR *)a);
  options_failure failure = {};
  options_result result = parse_options((int)argv.size(), argv.data(), options, &failure);
  *bad = failure.bad;
  return result;
}

TEST_P(ParseOptions, TakesOrRefusesNamingTheWord) {
  const options_row &row = GetParam();
  pack_options options;
  const WCHAR *bad;
  EXPECT_EQ(parse(row.args, &options, &bad), row.result);
  if (row.result != options_ok) {
    EXPECT_STREQ(bad, row.bad);
  }
}

const options_row option_rows[] = {
    {"none", {}, options_ok, 0},
    {"every_flag",
     {L"--cache", L"--compress", L"--quiet", L"--windowed", L"--verify"},
     options_ok,
     0},
    {"wait_both_forms", {L"--wait", L"error", L"--wait=always"}, options_ok, 0},
    {"text_both_forms", {L"--name", L"A", L"--company=B", L"--data", L"app"}, options_ok, 0},
    {"not_an_option", {L"pack"}, options_unknown, L"pack"},
    {"unknown", {L"--cache", L"--bogus"}, options_unknown, L"--bogus"},
    {"prefix_of_a_flag", {L"--cach"}, options_unknown, L"--cach"},
    {"flag_with_value", {L"--cache=1"}, options_unknown, L"--cache=1"},
    {"missing_value", {L"--icon"}, options_missing_value, L"--icon"},
    {"missing_wait", {L"--quiet", L"--wait"}, options_missing_value, L"--wait"},
    {"bad_wait", {L"--wait=maybe"}, options_bad_value, L"maybe"},
    {"bad_messages", {L"--messages", L"de"}, options_bad_value, L"de"},
    {"empty_text", {L"--name="}, options_bad_value, L""},
    {"bad_version", {L"--version", L"1.2.3.4.5"}, options_bad_value, L"1.2.3.4.5"},
    {"data_too_long",
     {L"--data", L"0123456789012345678901234567890123456789012345678901234567890123"},
     options_bad_value,
     L"0123456789012345678901234567890123456789012345678901234567890123"},
    {"windowed_then_wait", {L"--windowed", L"--wait", L"never"}, options_conflict, L"--wait"},
    {"wait_then_windowed", {L"--wait=error", L"--windowed"}, options_conflict, L"--wait"},
    // The first refusal wins over the conflict.
    {"conflict_and_unknown", {L"--windowed", L"--wait", L"never", L"--x"}, options_unknown, L"--x"},
};
INSTANTIATE_TEST_SUITE_P(Table, ParseOptions, ::testing::ValuesIn(option_rows), row_name());

TEST(ParseOptionsFields, EachOptionSetsItsFieldAndALaterOneWins) {
  pack_options o;
  const WCHAR *bad;
  ASSERT_EQ(parse({L"--wait", L"always", L"--wait=error", L"--messages=auto", L"--cache",
                   L"--version", L"1.2", L"--version=3", L"--icon", L"a.ico", L"--data=Acme App",
                   L"--copyright", L"(c)", L"--description=d", L"--company", L"c", L"--name=n"},
                  &o, &bad),
            options_ok);
  EXPECT_TRUE(o.cache && o.wait_set && o.messages_set);
  EXPECT_FALSE(o.compress || o.quiet || o.windowed || o.verify || o.help);
  EXPECT_EQ(o.wait, wait_error);
  EXPECT_EQ(o.messages, messages_auto);
  EXPECT_STREQ(o.version, L"3");
  EXPECT_STREQ(o.icon, L"a.ico");
  EXPECT_STREQ(o.data, L"Acme App");
  EXPECT_STREQ(o.copyright, L"(c)");
  EXPECT_STREQ(o.description, L"d");
  EXPECT_STREQ(o.company, L"c");
  EXPECT_STREQ(o.name, L"n");
  EXPECT_TRUE(wants_settings(&o));
  EXPECT_TRUE(wants_resources(&o));

  ASSERT_EQ(parse({L"--windowed"}, &o, &bad), options_ok);
  EXPECT_TRUE(o.windowed && wants_settings(&o) && !wants_resources(&o));
  ASSERT_EQ(parse({L"--copyright", L"x"}, &o, &bad), options_ok);
  EXPECT_TRUE(!wants_settings(&o) && wants_resources(&o));
  ASSERT_EQ(parse({}, &o, &bad), options_ok);
  EXPECT_FALSE(wants_settings(&o) || wants_resources(&o));
}

}  // namespace
