/*
 * Splits lines into fields, turns fields into numbers and turns doubles back into text,
 * independent of the locale. The functions share no state, and the parsers report bad input
 * through their return value instead of throwing.
 */
#include "bundle/colmap_text.h"

#include <charconv>

namespace Zelkon {
namespace detail {

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') j++;
    if (j > i) fields.emplace_back(line, i, j - i);
    i = j;
  }
  return fields;
}

bool parse_double(const std::string& field, double* value) {
  const char* begin = field.data();
  const char* end = begin + field.size();
  // from_chars takes a leading minus but no plus, so a plus is skipped first: "+5" gives 5, and a
  // lone "+" leaves nothing to parse and fails.
  if (begin != end && *begin == '+') begin++;
  const std::from_chars_result r = std::from_chars(begin, end, *value);
  return r.ec == std::errc() && r.ptr == end && begin != end;
}

bool parse_integer(const std::string& field, long long* value) {
  const char* begin = field.data();
  const char* end = begin + field.size();
  if (begin != end && *begin == '+') begin++;
  const std::from_chars_result r = std::from_chars(begin, end, *value);
  return r.ec == std::errc() && r.ptr == end && begin != end;
}

bool valid_image_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

std::string format_double(double value) {
  char buffer[64];
  // The shortest form of a double needs at most 24 characters, so 64 cannot run out and r.ec needs
  // no test.
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

}  // namespace detail
}  // namespace Zelkon
