#include "setup_switches.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "install_destination.h"

namespace installer_support {

namespace {

constexpr wchar_t kKnownSwitches[] =
    L"/S, /CurrentUser or /AllUsers, /CloseTunora, /LOG=<file> and, last, /D=<folder>";

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool StartsWith(const std::wstring& text, size_t position, const wchar_t* prefix) {
  const size_t length = std::wcslen(prefix);
  return text.size() >= position + length && SameText(text.substr(position, length), prefix);
}

bool ContainsText(const std::wstring& text, const wchar_t* part) {
  for (size_t position = 0; position < text.size(); ++position) {
    if (StartsWith(text, position, part)) return true;
  }
  return false;
}

// NSIS drops trailing backslashes and spaces from the folder it keeps.
std::wstring WithoutTrailingSeparators(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L' ')) folder.pop_back();
  return folder;
}

size_t AfterProgramName(const std::wstring& command_line) {
  if (!command_line.empty() && command_line[0] == L'"') {
    const size_t end = command_line.find(L'"', 1);
    return end == std::wstring::npos ? command_line.size() : end + 1;
  }
  return std::min(command_line.find(L' '), command_line.size());
}

// Where the /LOG= switch at position ends: its value quoted, or up to the
// next switch (as the log reads it).
size_t EndOfLogSwitch(const std::wstring& command_line, size_t position) {
  const size_t value = position + 5;
  if (value < command_line.size() && command_line[value] == L'"') {
    const size_t end = command_line.find(L'"', value + 1);
    return end == std::wstring::npos ? command_line.size() : end + 1;
  }
  const size_t next = command_line.find(L" /", value);
  return next == std::wstring::npos ? command_line.size() : next;
}

std::wstring FolderProblem(const std::wstring& folder, const std::wstring& install_folder) {
  if (ContainsText(folder, L" /D=")) {
    return L"/D= is given more than once: give one folder, as the last switch.";
  }
  if (!IsAbsoluteFolder(folder)) {
    return L"/D=" + folder +
           L" is not an absolute folder below a drive or share (such as C:\\Programs\\Tunora).";
  }
  if (!SameText(WithoutTrailingSeparators(folder), WithoutTrailingSeparators(install_folder))) {
    return L"/D=" + folder +
           L" is not a folder this setup can install into (its drive or share"
           L" cannot be reached, or NSIS refused it).";
  }
  return std::wstring();
}

}  // namespace

std::wstring SetupSwitchesProblem(const std::wstring& command_line,
                                  const std::wstring& install_folder) {
  // NSIS reads its own switches only as written here; the script's, in any case.
  static const wchar_t* const kNsisFlags[] = {L"/S", L"/NCRC"};
  static const wchar_t* const kFlags[] = {L"/CurrentUser", L"/AllUsers", L"/CloseTunora",
                                          L"/Elevated"};
  bool all_users = false;
  bool current_user = false;
  size_t position = AfterProgramName(command_line);
  while (position < command_line.size()) {
    if (command_line[position] == L' ') {
      ++position;
      continue;
    }
    if (StartsWith(command_line, position, L"/D=")) {
      if (command_line.compare(position, 3, L"/D=") != 0) {
        return command_line.substr(position, 3) + L" is to be written /D=, as NSIS reads it.";
      }
      std::wstring folder = command_line.substr(position + 3);
      while (!folder.empty() && folder.back() == L' ') folder.pop_back();
      std::wstring problem = FolderProblem(folder, install_folder);
      if (!problem.empty()) return problem;
      break;
    }
    size_t end = std::min(command_line.find(L' ', position), command_line.size());
    if (command_line[position] == L'"') {
      const size_t close = command_line.find(L'"', position + 1);
      end = close == std::wstring::npos ? command_line.size() : close + 1;
      if (!StartsWith(command_line, position + 1, L"/LOG=")) {
        return command_line.substr(position, end - position) +
               L" is not a switch of this setup: it takes " + kKnownSwitches + L".";
      }
    } else if (StartsWith(command_line, position, L"/LOG=")) {
      end = EndOfLogSwitch(command_line, position);
    } else {
      const std::wstring word = command_line.substr(position, end - position);
      const auto miscased =
          std::find_if(std::begin(kNsisFlags), std::end(kNsisFlags),
                       [&](const wchar_t* flag) { return word != flag && SameText(word, flag); });
      if (miscased != std::end(kNsisFlags)) {
        return word + L" is to be written " + *miscased + L", as NSIS reads it.";
      }
      const bool known = std::any_of(std::begin(kNsisFlags), std::end(kNsisFlags),
                                     [&](const wchar_t* flag) { return word == flag; }) ||
                         std::any_of(std::begin(kFlags), std::end(kFlags),
                                     [&](const wchar_t* flag) { return SameText(word, flag); });
      if (!known) {
        return word + L" is not a switch of this setup: it takes " + kKnownSwitches + L".";
      }
      all_users = all_users || SameText(word, L"/AllUsers");
      current_user = current_user || SameText(word, L"/CurrentUser");
    }
    position = end;
  }
  if (all_users && current_user) {
    return L"/AllUsers and /CurrentUser cannot both hold: give one of them.";
  }
  return std::wstring();
}

}  // namespace installer_support
