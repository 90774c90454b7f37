/*
 * Reduces the samples of a series to median, minimum and maximum and prints them as rows of a
 * six-column Markdown table on standard output. Clock readings stay raw counter ticks until a pair
 * of them is turned into milliseconds. The header has to be printed before the rows, which carry
 * no column names themselves.
 */
#include "bench_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace bench {

namespace {

std::vector<double> Sorted(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}

std::string Summary(const Series& series) {
  char text[96];
  std::snprintf(text, sizeof text, "%.3f (%.3f–%.3f)", series.Median(), series.Min(), series.Max());
  return text;
}

// A floor of 0 or less gives "n/a", so no division by zero reaches the table.
std::string Ratio(double host, double floor) {
  if (floor <= 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", host / floor);
  return text;
}

}  // namespace

// Samples 4, 1, 3, 2 sort to 1, 2, 3, 4; middle is 2, so the result is (2 + 3) / 2 = 2.5.
double Series::Median() const {
  const std::vector<double> sorted = Sorted(values_);
  const size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double Series::Min() const { return *std::min_element(values_.begin(), values_.end()); }

double Series::Max() const { return *std::max_element(values_.begin(), values_.end()); }

LARGE_INTEGER Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now;
}

// The frequency is fixed while the system runs, so one query serves all calls. At 10,000,000 ticks
// a second, 25,000 ticks make 2.5 ms.
double MillisecondsBetween(LARGE_INTEGER start, LARGE_INTEGER end) {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 /
         static_cast<double>(frequency);
}

void PrintTableHeader() {
  std::printf(
      "| figure | unit | host median (min–max) | floor median (min–max) | host / floor | minima "
      "|\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::fflush(stdout);
}

void PrintComparison(const char* figure, const char* unit, const Series& host,
                     const Series& floor) {
  std::printf("| %s | %s | %s | %s | %s | %s |\n", figure, unit, Summary(host).c_str(),
              Summary(floor).c_str(), Ratio(host.Median(), floor.Median()).c_str(),
              Ratio(host.Min(), floor.Min()).c_str());
  std::fflush(stdout);
}

void PrintReference(const char* figure, const char* unit, const Series& values) {
  std::printf("| %s | %s | — | %s | — | — |\n", figure, unit, Summary(values).c_str());
  std::fflush(stdout);
}

}  // namespace bench
