// What the benchmark programs share: the samples of one figure, a clock, and
// the table rows they print (Markdown, so that a run can be pasted as it is).
#ifndef BENCH_BENCH_REPORT_H_
#define BENCH_BENCH_REPORT_H_

#include <windows.h>

#include <vector>

namespace bench {

// The measurements of one figure for one side; at least one.
class Series {
 public:
  void Add(double value) { values_.push_back(value); }
  double Median() const;
  double Min() const;
  double Max() const;

 private:
  std::vector<double> values_;
};

// The performance counter now.
LARGE_INTEGER Now();
// Milliseconds from start to end of the performance counter.
double MillisecondsBetween(LARGE_INTEGER start, LARGE_INTEGER end);

void PrintTableHeader();
// One row: median (min–max) of host and floor, the ratio of the medians and,
// less sensitive to a busy machine, the ratio of the minima.
void PrintComparison(const char* figure, const char* unit, const Series& host, const Series& floor);
// One row of a figure below both sides, for context: it goes in the floor's
// column.
void PrintReference(const char* figure, const char* unit, const Series& values);

}  // namespace bench

#endif  // BENCH_BENCH_REPORT_H_
