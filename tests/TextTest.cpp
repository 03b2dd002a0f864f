/*
 * Checks the text helpers: which number forms StrToInt takes or refuses, where SplitLines breaks
 * text, TStringList order and file loading, file-name extraction, case-blind name comparison, and
 * the page-name mapping in both directions. Table-driven tests stream each case's input with a
 * failure so the failing case is named. The two file tests run in a scratch directory and probe
 * the first byte 0 as the end of text and the MaxTextFileSize limit, the latter also through a
 * whole run of the tool.
 */
#include "testkit/TestKit.h"

#include "io/Files.h"
#include "io/StringList.h"
#include "core/Text.h"
#include "core/StiFormat.h"
#include "app/Status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Hex wraps into the negative range, so $FFFFFFFF gives -1 and $80000000 gives INT32_MIN; leading
// zeros do not count towards a number's length.
TEST(StrToInt, AcceptedForms) {
  const struct {
    const char* Text;
    int32_t Value;
  } Cases[] = {
      {"12", 12},          {" 12", 12},       {"   -5", -5},        {"+7", 7},
      {"-0", 0},           {"007", 7},        {"$1F", 31},         {"x1f", 31},
      {"X1F", 31},         {"0x1f", 31},      {"0X1f", 31},        {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"$00000000000001", 1}, {"000000000000000000042", 42}, {"0", 0},
  };
  for (const auto& Case : Cases) {
    int32_t Value = 0;
    EXPECT_EQ(StrToInt(Case.Text, Value), TResultCode::Ok) << Case.Text;
    EXPECT_EQ(Value, Case.Value) << Case.Text;
  }
}

// Value starts as 12345 so each case also shows that a refused input leaves it untouched; a sign
// before a hex prefix, blanks other than leading spaces, and more than 8 hex digits are all
// refused.
TEST(StrToInt, RejectedForms) {
  const char* Cases[] = {"2147483648", "-2147483649", "1.5", "-$10", "+$10", "0x", "$", "x", "-", "+",
                         "12 ", "", "\t12", "12a", "$1G", "$100000000", "0x-1", " ", "1 2", "--1"};
  for (const char* Case : Cases) {
    int32_t Value = 12345;
    EXPECT_EQ(StrToInt(Case, Value), TResultCode::NotANumber) << "'" << Case << "'";
    EXPECT_EQ(Value, 12345) << "'" << Case << "'";
  }
}

// CR, LF and CRLF each end a line, so "a\n\r" yields two lines; a byte 0 ends the text; a final
// line end adds no empty line; blanks inside lines are kept.
TEST(SplitLines, LineEndRules) {
  using TLines = std::vector<std::string>;
  const struct {
    std::string Text;
    TLines Lines;
  } Cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n", {"a"}},
      {"a\r", {"a"}},
      {"a\n\r", {"a", ""}},
      {std::string("a\0b", 3), {"a"}},
      {std::string("\0a", 2), {}},
      {" a ", {" a "}},
      {"\ta\t\r\n", {"\ta\t"}},
      {"", {}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"x\ry\nz", {"x", "y", "z"}},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(SplitLines(Case.Text), Case.Lines) << "text of " << Case.Text.size() << " bytes";
}

// Add returns the new string's index, duplicates are kept, and SetText replaces the whole list.
TEST(StringList, KeepsOrderAndDuplicates) {
  TStringList List;
  EXPECT_EQ(List.Add("b"), 0);
  EXPECT_EQ(List.Add("a"), 1);
  EXPECT_EQ(List.Add("b"), 2);
  List.Delete(0);
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List.Strings(0), "a");
  EXPECT_EQ(List.Strings(1), "b");
  List.SetText("x\r\ny");
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List.Strings(0), "x");
  EXPECT_EQ(List.Strings(1), "y");
}

// A failed load leaves the list as it was, and Subject names the path even when it is empty.
TEST(StringList, MissingFileFailsNamingIt) {
  TStringList List;
  List.Add("kept");
  for (const char* Path : {"no such directory/no such file.txt", ""}) {
    const TResult Loaded = List.LoadFromFile(Path);
    EXPECT_EQ(Loaded, TResultCode::OpenFailed) << Path;
    EXPECT_EQ(Loaded.Subject(), Path);
    EXPECT_NE(Loaded.Reason(), "") << Path;
  }
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(List.Strings(0), "kept");
}

TEST_F(TScratchDir, ListFilesEndAtTheirFirstByteZero) {
  // Names, then zeros up to past the length limit (a sparse file): the text ends at the first 0.
  WriteFileBytes("names.txt", {'a', '\r', '\n', 'b', '\n', 'c'});
  // The extension is all zeros, yet the three names still load although the file is longer than
  // the limit.
  std::filesystem::resize_file("names.txt", MaxTextFileSize + 1);
  TStringList List;
  List.LoadFromFile("names.txt");
  ASSERT_EQ(List.Count(), 3);
  EXPECT_EQ(List.Strings(0), "a");
  EXPECT_EQ(List.Strings(1), "b");
  EXPECT_EQ(List.Strings(2), "c");
}

// Lines of 1024 bytes written in 1 MiB blocks up to MaxTextFileSize, so the count expected is the
// limit divided by 1024.
TEST_F(TScratchDir, ListFilesOfMoreThan64MiBAreRefused) {
  // Lines of 1 KiB without a byte 0: exactly the limit is taken, one byte more is refused.
  const std::string Line = std::string(1023, 'n') + "\n";
  std::string Block;
  while (Block.size() < (size_t{1} << 20))
    Block += Line;
  {
    std::ofstream Out("names.txt", std::ios::binary);
    for (size_t Written = 0; Written < MaxTextFileSize; Written += Block.size())
      Out.write(Block.data(), static_cast<std::streamsize>(Block.size()));
  }
  ASSERT_EQ(std::filesystem::file_size("names.txt"), MaxTextFileSize);
  TStringList List;
  List.LoadFromFile("names.txt");
  EXPECT_EQ(static_cast<size_t>(List.Count()), MaxTextFileSize / Line.size());
  EXPECT_EQ(List.Strings(List.Count() - 1), Line.substr(0, 1023));

  // One more byte puts the file over the limit, and a tool run given @names.txt must then fail and
  // name the file.
  std::ofstream("names.txt", std::ios::binary | std::ios::app) << 'n';
  EXPECT_EQ(List.LoadFromFile("names.txt"), TResultCode::TextTooLong);
  WriteFileBytes("i.sti", MakeSti8({}));
  const TRunOutcome Run = RunTool({"d", "i.sti", "@names.txt"});
  EXPECT_EQ(Run.Status, Status::PlatformFailure);
  EXPECT_NE(Run.Err.find("'names.txt'"), std::string::npos) << Run.Err;
}

// Backslash, colon and slash all end a directory part, so a path ending in one has an empty name.
TEST(ExtractFileName, SeparatorsAreBackslashColonAndSlash) {
  const struct {
    const char* Path;
    const char* Name;
  } Cases[] = {
      {"art\\003.bmp", "003.bmp"}, {"D:003.bmp", "003.bmp"}, {"art/003.bmp", "003.bmp"},
      {"C:\\a\\b\\x.bmp", "x.bmp"}, {"x.bmp", "x.bmp"},        {"dir\\", ""},
      {"", ""},                    {"a/b\\c.bmp", "c.bmp"},      {"a\\b/c.bmp", "c.bmp"},
      {"./edits/002.bmp", "002.bmp"}, {"dir/", ""},            {"D:dir/x.bmp", "x.bmp"},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(ExtractFileName(Case.Path), Case.Name) << Case.Path;
}

// Only letters fold: '[' and '{' differ by 0x20 but count as different.
TEST(SameName, IgnoresLetterCase) {
  const struct {
    const char* A;
    const char* B;
    bool Same;
  } Cases[] = {
      {"005.bmp", "005.BMP", true},       {"Abc", "aBC", true},          {"", "", true},
      {"005.bmp", "005.bmp ", false},     {"005.bmp", "05.bmp", false},  {"005.bmp", "", false},
      {"sub\\000.bmp", "000.bmp", false},
      {"[", "{", false},  // not letters: no folding across 0x20
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(SameName(Case.A, Case.B), Case.Same) << "'" << Case.A << "' and '" << Case.B << "'";
}

// Pads to three digits, and wider indices are written as they are.
TEST(PageName, ThreeDigitsThenPlain) {
  const struct {
    int Index;
    const char* Name;
  } Cases[] = {{0, "000.bmp"},   {9, "009.bmp"},     {10, "010.bmp"},      {99, "099.bmp"},
               {100, "100.bmp"}, {1000, "1000.bmp"}, {32766, "32766.bmp"},
               {2147483647, "2147483647.bmp"}};
  for (const auto& Case : Cases)
    EXPECT_EQ(PageName(Case.Index), Case.Name) << Case.Index;
}

// The reverse mapping accepts only the exact padded form, in any letter case of the extension,
// with no sign, no value above INT32_MAX and no byte 0.
TEST(PageName, IndexOfANameInAnyCase) {
  const struct {
    std::string Name;
    int Index;
  } Cases[] = {{"000.bmp", 0},          {"007.BMP", 7},     {"12345.Bmp", 12345},        {"100.bmp", 100},
               {"2147483647.bmp", 2147483647},              {"0007.bmp", -1},            {"7.bmp", -1},
               {"07.bmp", -1},          {"-07.bmp", -1},    {"+07.bmp", -1},             {"00a.bmp", -1},
               {"007.bmq", -1},         {"007,bmp", -1},    {"007.bm", -1},              {"007.bmpx", -1},
               {"2147483648.bmp", -1},  {"4294967303.bmp", -1},                          {"99999999999.bmp", -1},
               {"", -1},                {".bmp", -1},       {std::string("007.bmp\0", 8), -1}};
  for (const auto& Case : Cases)
    EXPECT_EQ(PageNameIndex(Case.Name.data(), Case.Name.size()), Case.Index) << "'" << Case.Name << "'";
  // Every seventh index below 40000 must come back from its own name.
  for (int Index = 0; Index < 40000; Index += 7) {
    const std::string Name = PageName(Index);
    ASSERT_EQ(PageNameIndex(Name.data(), Name.size()), Index) << Name;
  }
}
