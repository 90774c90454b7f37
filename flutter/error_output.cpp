#include "error_output.h"

#include <cstdio>

namespace flutter {

namespace {

ErrorLineListener error_line_listener = nullptr;

}  // namespace

void SetErrorLineListener(ErrorLineListener listener) { error_line_listener = listener; }

void WriteErrorLine(const char* line) {
  // One write, so that the line stays whole beside other writers.
  std::fprintf(stderr, "%s\n", line);
  if (error_line_listener != nullptr) error_line_listener(line);
}

}  // namespace flutter
