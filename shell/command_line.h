#ifndef SHELL_COMMAND_LINE_H_
#define SHELL_COMMAND_LINE_H_

#include <string>
#include <vector>

// The process's command-line arguments after the program name, split by the
// Windows rules, as the UTF-16 text Windows gives.
std::vector<std::wstring> CommandLineArguments();

// Whether an argument that is a tunora: link (the scheme in any case) is
// followed by any other argument. Windows starts the program for a link with
// the link as one quoted argument; a link with quotes of its own that nothing
// encoded would end that argument early and pass the rest as arguments of
// their own, e.g. switches for the application. Told from the UTF-16 text,
// before any conversion could change what a link looks like.
bool HasArgumentsAfterLink(const std::vector<std::wstring>& arguments);

// The arguments converted to UTF-8, each with Utf16ToUtf8.
std::vector<std::string> Utf8Arguments(const std::vector<std::wstring>& arguments);

// Converts NUL-terminated UTF-16 text to UTF-8. Null text, and text that is
// not valid UTF-16 (an unpaired surrogate), give the empty string.
std::string Utf16ToUtf8(const wchar_t* text);

#endif  // SHELL_COMMAND_LINE_H_
