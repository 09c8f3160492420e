#pragma once
// Reading and writing COLMAP's text models: the line and number handling shared by the
// reader (colmap_read.cpp) and the writer (colmap_write.cpp).

#include <string>
#include <vector>

namespace Zelkon {
namespace detail {

// A line split at spaces and tabs.
std::vector<std::string> split_fields(const std::string& line);
// The whole field as a number (locale-independent); false for anything else or out of range.
bool parse_double(const std::string& field, double* value);
bool parse_integer(const std::string& field, long long* value);
// True when an image name can be written and read back: not empty, no spaces and no control
// characters (tabs, line breaks and the like).
bool valid_image_name(const std::string& name);
// The shortest text that reads back as the same double.
std::string format_double(double value);

}  // namespace detail
}  // namespace Zelkon
