// The hand-made list row against snprintf with the report's format, on names of every length
// around the field's width, and the ends of each number's range.
#include "app/ListReport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Printed(const char* Name, uint32_t Size, int32_t Width, int32_t Height, int32_t DispX, int32_t DispY) {
  std::vector<char> Text(4096);
  const int Length = std::snprintf(Text.data(), Text.size(), "%-40s%-10u%-6d%-6d%-6d%-6d\n", Name,
                                   static_cast<unsigned>(Size), static_cast<int>(Width), static_cast<int>(Height),
                                   static_cast<int>(DispX), static_cast<int>(DispY));
  return std::string(Text.data(), static_cast<size_t>(Length));
}

}  // namespace

TEST(ListReport, RowsAreWhatPrintfGives) {
  const std::string Long(300, 'n');
  const char WithZero[] = "abc\0def";
  const std::vector<std::string> Names = {"", "000.bmp", std::string(39, 'x'), std::string(40, 'y'),
                                          std::string(41, 'z'), Long, "\xC4\xE4 \t%d%s"};
  const uint32_t Sizes[] = {0, 54, 3126, 999999999, 1000000000, 4294967295u, 2147483648u};
  const int32_t Numbers[] = {0, 1, -1, 9, 10, 99999, 100000, -9999, -10000, -99999, 32767, -32768,
                             1234567, -1234567, INT32_MAX, INT32_MIN};
  std::string Out;
  for (const std::string& Name : Names)
    for (const uint32_t Size : Sizes)
      for (size_t K = 0; K < sizeof Numbers / sizeof Numbers[0]; ++K) {
        // Each number in each of the four places, with its neighbours in the table beside it.
        const size_t N = sizeof Numbers / sizeof Numbers[0];
        const int32_t A = Numbers[K], B = Numbers[(K + 3) % N], C = Numbers[(K + 7) % N], D = Numbers[(K + 11) % N];
        Out.clear();
        AppendListRow(Out, Name.c_str(), Size, A, B, C, D);
        ASSERT_EQ(Out, Printed(Name.c_str(), Size, A, B, C, D)) << "name '" << Name << "', size " << Size;
      }
  // A name holding a byte 0 ends there, as %s reads it; rows append to what the buffer held.
  std::string Buffer = "head\n";
  AppendListRow(Buffer, WithZero, 54, 0, 0, -5, 7);
  EXPECT_EQ(Buffer, "head\n" + Printed("abc", 54, 0, 0, -5, 7));
}
