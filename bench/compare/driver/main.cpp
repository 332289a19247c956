// wp_bench: runs every benchmark round-robin and writes the table.
//
//   wp_bench --bin DIR --src DIR --big FILE WxH --small FILE WxH --formats DIR
//            --seconds S --fair DIR --fair-seconds S --hd WxH --uhd WxH --sd WxH
//            [--only fair|drawing] [--reps N] [--iterations N] [--seeks N] [--soak-seconds S]
//            [--players 1,4,16] --out FILE
//   wp_bench --check FILE [same clip options]   is FILE a complete table?
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "experiments.h"
#include "table.h"

using namespace bench;

namespace {

// Reads "1920x1080" as 1920 and 1080. Both numbers must be there; the callers answer a failure
// with Usage().
bool ParseSize(const char* text, int* w, int* h) { return sscanf(text, "%dx%d", w, h) == 2; }

// Returns 2 so that main can return it directly, which keeps a wrong call apart from the 1 given
// for an incomplete table.
int Usage() {
  fprintf(stderr,
          "usage: wp_bench --bin DIR --src DIR --big FILE WxH --small FILE WxH --formats DIR\n"
          "                --seconds S --fair DIR --fair-seconds S --hd WxH --uhd WxH --sd WxH\n"
          "                [--only fair|drawing] [--reps N] [--iterations N] [--seeks N]\n"
          "                [--soak-seconds S]\n"
          "                [--players LIST] --out FILE\n"
          "       wp_bench --check FILE [--players LIST]\n");
  return 2;
}

}  // namespace

// Parses the options, defines the rows they ask for, then either checks an existing file against
// those rows or runs the jobs and writes the table. The options shape the rows, so --check needs
// the same --only, --players and --soak-seconds as the run that wrote the file.
int main(int argc, char** argv) {
  Config config;
  std::string out, check;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps on to the option's value, or gives null at the end of the line. The condition then
    // fails, no later branch matches the name, and the last else prints the usage.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--bin" && (v = next())) {
      config.binDir = v;
    } else if (a == "--src" && (v = next())) {
      config.sourceDir = v;
    } else if ((a == "--big" || a == "--small") && i + 2 < argc) {
      // The condition above made sure of two more arguments, the file and then its size, so both
      // reads below stay inside argv.
      const bool big = a == "--big";
      (big ? config.bigFile : config.smallFile) = argv[++i];
      if (!ParseSize(argv[++i], big ? &config.bigWidth : &config.smallWidth,
                     big ? &config.bigHeight : &config.smallHeight))
        return Usage();
    } else if (a == "--seconds" && (v = next())) {
      config.seconds = atof(v);
    } else if (a == "--reps" && (v = next())) {
      config.reps = atoi(v);
    } else if (a == "--iterations" && (v = next())) {
      config.controlIterations = atoi(v);
    } else if (a == "--players" && (v = next())) {
      // The list replaces the default 1, 4, 16 rather than adding to it: "2,8" leaves two counts.
      config.playerCounts.clear();
      std::stringstream list(v);
      std::string n;
      while (std::getline(list, n, ',')) config.playerCounts.push_back(atoi(n.c_str()));
    } else if (a == "--fair" && (v = next())) {
      config.fairDir = v;
    } else if (a == "--fair-seconds" && (v = next())) {
      config.fairSeconds = atof(v);
    } else if (a == "--hd" && (v = next())) {
      if (!ParseSize(v, &config.hdWidth, &config.hdHeight)) return Usage();
    } else if (a == "--uhd" && (v = next())) {
      if (!ParseSize(v, &config.uhdWidth, &config.uhdHeight)) return Usage();
    } else if (a == "--sd" && (v = next())) {
      if (!ParseSize(v, &config.sdWidth, &config.sdHeight)) return Usage();
    } else if (a == "--soak-seconds" && (v = next())) {
      config.soakSeconds = atof(v);
    } else if (a == "--seeks" && (v = next())) {
      config.seeks = atoi(v);
    } else if (a == "--only" && (v = next())) {
      const std::string group = v;
      // Any other name is refused, so at least one group stays on.
      if (group != "fair" && group != "drawing") return Usage();
      config.fair = group == "fair";
      config.drawing = group == "drawing";
    } else if (a == "--formats" && (v = next())) {
      config.formatsDir = v;
    } else if (a == "--out" && (v = next())) {
      out = v;
    } else if (a == "--check" && (v = next())) {
      check = v;
    } else {
      return Usage();
    }
  }

  Table table;
  if (config.fair) DefineFairRows(table, config);
  if (config.drawing) DefineRows(table, config);
  // Handled before the required options are tested: checking a file needs no clips, programs or
  // screen.
  if (!check.empty()) {
    std::ifstream in(check);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened counts as a problem of its own and also ends with 1.
    std::string problems = in ? CheckComplete(table, text.str()) : "cannot read " + check + "\n";
    if (!problems.empty()) {
      fprintf(stderr, "wp_bench: incomplete table %s:\n%s", check.c_str(), problems.c_str());
      return 1;
    }
    printf("wp_bench: %s is complete (%zu rows)\n", check.c_str(), table.rows().size());
    return 0;
  }
  // All the directories and clips are required even if --only leaves out the group that uses them.
  if (config.binDir.empty() || config.bigFile.empty() || config.smallFile.empty() ||
      config.formatsDir.empty() || config.fairDir.empty() || out.empty() ||
      config.seconds <= 0 || config.fairSeconds <= 0 || config.reps < 1 || config.seeks < 1)
    return Usage();

  PixelWatch screen;
  RunAll(table, config, screen);
  std::string markdown = table.Markdown();
  // The targets are added only when the fair group ran.
  if (config.fair) markdown += "\n" + TargetsMarkdown(table, config);
  std::ofstream file(out);
  file << markdown;
  file.close();
  fputs(markdown.c_str(), stdout);
  // The new table passes the same test as --check. It is already written and printed by then, so
  // an incomplete one can still be read, but the exit code is 1.
  const std::string problems = CheckComplete(table, markdown);
  if (!problems.empty()) {
    fprintf(stderr, "wp_bench: incomplete table:\n%s", problems.c_str());
    return 1;
  }
  return 0;
}
