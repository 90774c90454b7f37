/*
 * Splits the process's command line, checks it for arguments behind a link and converts it to
 * UTF-8. The check takes the UTF-16 list, so wWinMain runs it before converting anything for the
 * engine.
 */
#include "command_line.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

std::vector<std::wstring> CommandLineArguments() {
  int argument_count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &argument_count);
  if (arguments == nullptr) return {};
  // The first argument is the program's own name.
  std::vector<std::wstring> split(arguments + std::min(argument_count, 1),
                                  arguments + argument_count);
  // The array and its strings are one block, freed only after the strings were copied.
  LocalFree(arguments);
  return split;
}

std::vector<std::string> Utf8Arguments(const std::vector<std::wstring>& arguments) {
  // Sized up front, so an argument that cannot be converted stays as an empty string and the
  // others keep their positions.
  std::vector<std::string> utf8_arguments(arguments.size());
  std::transform(arguments.begin(), arguments.end(), utf8_arguments.begin(),
                 [](const std::wstring& argument) { return Utf16ToUtf8(argument.c_str()); });
  return utf8_arguments;
}

namespace {

// Whether argument begins with the link scheme, compared as ASCII in any case.
bool IsLink(const std::wstring& argument) {
  static constexpr wchar_t kLinkScheme[] = L"tunora:";
  // Leaves out the terminator: 8 characters in the array, 7 to compare.
  constexpr size_t kLinkSchemeLength = std::size(kLinkScheme) - 1;
  if (argument.size() < kLinkSchemeLength) return false;
  for (size_t index = 0; index < kLinkSchemeLength; ++index) {
    wchar_t c = argument[index];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != kLinkScheme[index]) return false;
  }
  return true;
}

}  // namespace

bool HasArgumentsAfterLink(const std::vector<std::wstring>& arguments) {
  // The last argument is not tested, since nothing follows it; adding 1 to index, not subtracting
  // from size, keeps an empty list from wrapping around.
  for (size_t index = 0; index + 1 < arguments.size(); ++index) {
    if (IsLink(arguments[index])) return true;
  }
  return false;
}

std::string Utf16ToUtf8(const wchar_t* text) {
  if (text == nullptr) return std::string();

  const int size_with_terminator =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  // A failed call returns 0 and so gives -1; empty text gives 0. For "é" the call returns 3,
  // leaving 2 bytes.
  const int length = size_with_terminator - 1;
  if (length <= 0) return std::string();

  std::string utf8(static_cast<size_t>(length), '\0');
  const int converted =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(std::wcslen(text)),
                          utf8.data(), length, nullptr, nullptr);
  if (converted == 0) return std::string();
  return utf8;
}
