// Machine-readable copies of the report tables: with `--csv DIR`, every table a report prints is
// also written to DIR/<table>.csv (one header line, then one line per row; numbers in full
// precision, so that plots do not inherit the rounding of the printed tables). Without it the
// tables are a no-op and the text output is all there is.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace report_csv {

inline std::string& directory() {
  static std::string dir;
  return dir;
}

// Accepts `--csv DIR` at argv[i] (advancing i past DIR); false when argv[i] is something else.
inline bool parse_option(int argc, char** argv, int& i) {
  if (std::strcmp(argv[i], "--csv") != 0 || i + 1 >= argc) return false;
  directory() = argv[++i];
  std::error_code ec;
  std::filesystem::create_directories(directory(), ec);
  return true;
}

// The options of a report that takes only `--quick` and `--csv DIR`: whether `--quick` was
// given. Anything else prints the usage to stderr and exits with status 2.
inline bool parse_quick(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (!parse_option(argc, argv, i)) {
      std::fprintf(stderr, "usage: %s [--quick] [--csv DIR]\n", argv[0]);
      std::exit(2);
    }
  }
  return quick;
}

// One field: text as given, numbers with all their digits; non-finite numbers as nan/inf/-inf.
struct Cell {
  std::string text;
  Cell(const char* s) : text(s) {}
  Cell(const std::string& s) : text(s) {}
  Cell(int v) : text(std::to_string(v)) {}
  Cell(long v) : text(std::to_string(v)) {}
  Cell(unsigned long v) : text(std::to_string(v)) {}
  Cell(unsigned long long v) : text(std::to_string(v)) {}
  Cell(double v) {
    if (std::isnan(v)) {
      text = "nan";
    } else if (std::isinf(v)) {
      text = v > 0 ? "inf" : "-inf";
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", v);
      text = buf;
    }
  }
};

// A table named "" is never written (for tables a run does not have).
class Table {
 public:
  Table(const std::string& name, std::initializer_list<const char*> columns) {
    if (directory().empty() || name.empty()) return;
    const std::string path = directory() + "/" + name + ".csv";
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
    std::vector<Cell> header;
    for (const char* c : columns) header.emplace_back(c);
    row(header);
  }
  ~Table() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  void row(const std::vector<Cell>& cells) {
    if (file_ == nullptr) return;
    for (std::size_t k = 0; k < cells.size(); k++) {
      if (k > 0) std::fputc(',', file_);
      write_field(cells[k].text);
    }
    std::fputc('\n', file_);
  }

 private:
  // Quotes fields that hold a comma, a quote or a line break, doubling inner quotes.
  void write_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) {
      std::fputs(s.c_str(), file_);
      return;
    }
    std::fputc('"', file_);
    for (char c : s) {
      if (c == '"') std::fputc('"', file_);
      std::fputc(c, file_);
    }
    std::fputc('"', file_);
  }

  std::FILE* file_ = nullptr;
};

}  // namespace report_csv
