// The rows of the list report, formatted by hand into one buffer so that the whole report is
// written at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends to Out exactly the text that printf gives for
// "%-40s%-10u%-6d%-6d%-6d%-6d\n" with these values: Name up to its first byte 0 and padded with
// blanks to 40 characters, Size in decimal padded to 10, the four numbers with a leading '-' when
// negative, each padded to 6. A field longer than its width is written whole.
void AppendListRow(std::string& Out, std::string_view Name, uint32_t Size, int32_t Width, int32_t Height,
                   int32_t DispX, int32_t DispY);
