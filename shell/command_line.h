#ifndef SHELL_COMMAND_LINE_H_
#define SHELL_COMMAND_LINE_H_

#include <string>
#include <vector>

// The process's command-line arguments after the program name, split by the
// Windows rules and converted to UTF-8.
std::vector<std::string> CollectCommandLineArguments();

// Converts NUL-terminated UTF-16 text to UTF-8. Null text, and text that is
// not valid UTF-16 (an unpaired surrogate), give the empty string.
std::string Utf16ToUtf8(const wchar_t* text);

#endif  // SHELL_COMMAND_LINE_H_
