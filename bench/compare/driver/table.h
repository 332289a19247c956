// The results table: rows of figures, each with a cell per subject holding
// its samples (the median is shown) or the reason it has none.
#pragma once

#include <string>
#include <vector>

namespace bench {

enum Column { kWindowplay = 0, kPlaybin = 1, kMpv = 2, kColumns = 3 };

struct Cell {
  std::vector<double> samples;
  std::string reason;  // why there is no figure, when samples is empty
};

struct Row {
  std::string section;  // set on the first row of a section: its heading
  std::string id;
  std::string label;
  int decimals = 1;
  Cell cells[kColumns];
};

class Table {
 public:
  // Starts a table of its own, under this heading, for the rows added next.
  void Section(const std::string& heading);
  void Add(const std::string& id, const std::string& label, int decimals);
  void Sample(const std::string& id, Column column, double value);
  // Records why a sample is missing; kept only while the cell has none.
  void Missing(const std::string& id, Column column, const std::string& reason);
  bool Median(const std::string& id, Column column, double* out) const;
  const std::vector<Row>& rows() const { return rows_; }

  // A markdown table per section: each figure, and its ratio to playbin's.
  std::string Markdown() const;

 private:
  Row* Find(const std::string& id);
  const Row* Find(const std::string& id) const;
  std::vector<Row> rows_;
  std::string pendingSection_;
};

// Checks that `markdown` has a row for every label of `table`, each with all
// its cells, and every cell a number or "n/a (reason)". Empty when complete;
// otherwise what is wrong.
std::string CheckComplete(const Table& table, const std::string& markdown);

}  // namespace bench
