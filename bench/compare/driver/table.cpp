/*
 * Gathers samples into rows kept in the order they were added, then renders them as markdown
 * tables with medians and ratios to playbin's column. A row must be added before anything is filed
 * under its id, since Sample and Missing ignore an id they can't find. CheckComplete parses the
 * rendered text back, so the headers, the cell wording and its pattern have to change together.
 */
#include "table.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

namespace bench {
namespace {

const char* kHeaders[] = {"figure", "windowplay", "playbin", "windowplay ÷ playbin", "mpv",
                          "mpv ÷ playbin"};
// The cells after the label, so one less than the entries in kHeaders.
constexpr int kCellsPerRow = 5;

// Takes a copy, so sorting leaves the caller's samples in order. It needs at least one sample; 1,
// 2, 4, 10 gives 3.
double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A pipe or newline would break the row, and a parenthesis would fail CheckComplete's pattern,
// which also needs a non-empty reason.
std::string Clean(std::string text) {
  for (char& c : text)
    if (c == '|' || c == '\n' || c == '(' || c == ')') c = ' ';
  return text.empty() ? "no reason recorded" : text;
}

std::string Number(double value, int decimals) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string CellText(const Cell& cell, int decimals) {
  if (cell.samples.empty()) return "n/a (" + Clean(cell.reason) + ")";
  return Number(MedianOf(cell.samples), decimals);
}

std::string Ratio(const Row& row, Column column) {
  const Cell& own = row.cells[column];
  const Cell& base = row.cells[kPlaybin];
  if (own.samples.empty()) return "n/a (no figure)";
  if (base.samples.empty()) return "n/a (no playbin figure)";
  // Divides the unrounded medians: 0.14 over 0.06 gives 2.33, though at one decimal both show as
  // 0.1.
  const double b = MedianOf(base.samples);
  if (b == 0) return "n/a (playbin's figure is 0)";
  return Number(MedianOf(own.samples) / b, 2);
}

std::vector<std::string> SplitRow(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  // Starts past the leading pipe and stores a cell at each closing one, so "| a | 1.0 |" gives "a"
  // and "1.0".
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
      cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

}  // namespace

void Table::Section(const std::string& heading) { pendingSection_ = heading; }

void Table::Add(const std::string& id, const std::string& label, int decimals) {
  Row row;
  row.section = std::move(pendingSection_);
  // A moved-from string may still hold text; clearing it keeps later rows from opening a section
  // of their own.
  pendingSection_.clear();
  row.id = id;
  row.label = label;
  row.decimals = decimals;
  for (Cell& cell : row.cells) cell.reason = "not measured";
  rows_.push_back(std::move(row));
}

// The pointer holds only until the next Add, which may reallocate the rows.
Row* Table::Find(const std::string& id) {
  for (Row& row : rows_)
    if (row.id == id) return &row;
  return nullptr;
}

const Row* Table::Find(const std::string& id) const {
  for (const Row& row : rows_)
    if (row.id == id) return &row;
  return nullptr;
}

void Table::Sample(const std::string& id, Column column, double value) {
  if (Row* row = Find(id)) row->cells[column].samples.push_back(value);
}

void Table::Missing(const std::string& id, Column column, const std::string& reason) {
  Row* row = Find(id);
  if (!row || !row->cells[column].samples.empty()) return;
  // The first reason given stays; later ones are ignored.
  if (row->cells[column].reason == "not measured") row->cells[column].reason = reason;
}

bool Table::Median(const std::string& id, Column column, double* out) const {
  const Row* row = Find(id);
  if (!row || row->cells[column].samples.empty()) return false;
  *out = MedianOf(row->cells[column].samples);
  return true;
}

std::string Table::Markdown() const {
  std::ostringstream md;
  auto header = [&md] {
    md << "|";
    for (const char* h : kHeaders) md << " " << h << " |";
    md << "\n|";
    for (size_t i = 0; i < sizeof kHeaders / sizeof *kHeaders; ++i) md << (i ? "---:|" : "---|");
    md << "\n";
  };
  for (const Row& row : rows_) {
    // The first row gets a header even without a section.
    if (&row == &rows_.front() || !row.section.empty()) {
      if (&row != &rows_.front()) md << "\n";
      if (!row.section.empty()) md << "## " << row.section << "\n\n";
      header();
    }
    md << "| " << row.label << " | " << CellText(row.cells[kWindowplay], row.decimals) << " | "
       << CellText(row.cells[kPlaybin], row.decimals) << " | " << Ratio(row, kWindowplay) << " | "
       << CellText(row.cells[kMpv], row.decimals) << " | " << Ratio(row, kMpv) << " |\n";
  }
  return md.str();
}

std::string CheckComplete(const Table& table, const std::string& markdown) {
  static const std::regex cellPattern(R"(^(-?[0-9]+(\.[0-9]+)?|n/a \([^()|]+\))$)");
  std::istringstream lines(markdown);
  std::vector<std::vector<std::string>> found;
  std::string line;
  // Separator lines start with "|-" and are skipped here.
  while (std::getline(lines, line))
    if (line.rfind("| ", 0) == 0) found.push_back(SplitRow(line));
  std::ostringstream problems;
  for (const Row& row : table.rows()) {
    const std::vector<std::string>* cells = nullptr;
    // If labels repeat, the last matching line is the one checked.
    for (const auto& f : found)
      if (!f.empty() && f[0] == row.label) cells = &f;
    if (!cells) {
      problems << "missing row: " << row.label << "\n";
      continue;
    }
    if (cells->size() != kCellsPerRow + 1) {
      problems << "row has " << cells->size() - 1 << " cells: " << row.label << "\n";
      continue;
    }
    for (size_t i = 1; i < cells->size(); ++i)
      if (!std::regex_match((*cells)[i], cellPattern))
        problems << "bad cell '" << (*cells)[i] << "' in row: " << row.label << "\n";
  }
  return problems.str();
}

}  // namespace bench
