// Lets the stand-ins write down every call they receive, for the tests that
// drive the host. Recording is on only when TUNORA_STANDIN_LOG names a file.
//
// One call is one line: "<pid> <Function> <key>=<value> ...\n", appended with a
// single write so that the lines of concurrent processes never interleave.
// Strings are quoted; inside the quotes a backslash is written "\\" and every
// byte outside 0x20..0x7e, and the quote itself, as "\xNN".
#ifndef STANDINS_RECORDER_RECORDER_H_
#define STANDINS_RECORDER_RECORDER_H_

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

// Appends one line, formatted as by printf, after the process id.
void RecordCall(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes text into out (capacity bytes, at least 4 * strlen(text) + 3) quoted and escaped as
// described above; null text is written as the word null. Returns out.
char* RecorderQuote(const char* text, char* out, size_t capacity);
// The same for UTF-16 text, converted to UTF-8 first.
char* RecorderQuoteWide(const wchar_t* text, char* out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif  // STANDINS_RECORDER_RECORDER_H_
