#ifndef FLUTTER_ERROR_OUTPUT_H_
#define FLUTTER_ERROR_OUTPUT_H_

namespace flutter {

// Receives each line that the client classes write to standard error,
// without its line end.
using ErrorLineListener = void (*)(const char* line);

// Where the client classes' error lines go besides standard error: a host
// started without a console keeps them somewhere its user can find them.
// UI thread only, like the classes that report.
void SetErrorLineListener(ErrorLineListener listener);

// Writes line and a line end to standard error, then hands line to the
// listener, if there is one.
void WriteErrorLine(const char* line);

}  // namespace flutter

#endif  // FLUTTER_ERROR_OUTPUT_H_
