// The command line on its way to the engine: Utf16ToUtf8 on its own, then
// generated command lines (seeded, so every run sees the same ones) checked
// against a reference written here from the documented splitting rules and
// strict UTF-8 — first in this process through the host's own functions,
// then through real launches, reading what the engine was given.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "command_line.h"
#include "test_support.h"

namespace {

// --- Reference --------------------------------------------------------------

// Splits the arguments after the program name the documented way: blanks
// and tabs separate arguments outside quotes; 2n backslashes before a quote
// give n backslashes and the quote toggles quoting; 2n+1 give n backslashes
// and a literal quote; backslashes not before a quote stand as they are. The
// program name is taken to be quoted, as the tests always write it.
std::vector<std::wstring> ReferenceSplit(const std::wstring& arguments) {
  std::vector<std::wstring> result;
  size_t position = 0;
  const size_t end = arguments.size();
  for (;;) {
    while (position < end && (arguments[position] == L' ' || arguments[position] == L'\t'))
      ++position;
    if (position >= end) break;
    std::wstring argument;
    bool quoted = false;
    while (position < end) {
      const wchar_t character = arguments[position];
      if (!quoted && (character == L' ' || character == L'\t')) break;
      if (character == L'\\') {
        size_t backslashes = 0;
        while (position < end && arguments[position] == L'\\') ++backslashes, ++position;
        if (position < end && arguments[position] == L'"') {
          argument.append(backslashes / 2, L'\\');
          if (backslashes % 2 == 1) {
            argument += L'"';
            ++position;
          }
        } else {
          argument.append(backslashes, L'\\');
        }
        continue;
      }
      if (character == L'"') {
        quoted = !quoted;
        ++position;
        continue;
      }
      argument += character;
      ++position;
    }
    result.push_back(argument);
  }
  return result;
}

// Strict UTF-16 to UTF-8: text with an unpaired surrogate converts to "".
std::string ReferenceUtf8(const std::wstring& text) {
  std::string utf8;
  for (size_t index = 0; index < text.size(); ++index) {
    uint32_t code_point = text[index];
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (index + 1 >= text.size() || text[index + 1] < 0xDC00 || text[index + 1] > 0xDFFF)
        return "";
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[++index] - 0xDC00);
    } else if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      return "";
    }
    if (code_point < 0x80) {
      utf8 += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      utf8 += static_cast<char>(0xC0 | (code_point >> 6));
      utf8 += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (code_point >> 12));
      utf8 += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (code_point >> 18));
      utf8 += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }
  return utf8;
}

std::vector<std::string> ReferenceArguments(const std::wstring& arguments) {
  std::vector<std::string> converted;
  for (const std::wstring& argument : ReferenceSplit(arguments))
    converted.push_back(ReferenceUtf8(argument));
  return converted;
}

// --- Generator --------------------------------------------------------------

// Writes one argument so that it splits back to itself: quoted when it is
// empty or holds a blank or tab, or at random; backslashes doubled before a
// quote and before the closing quote, quotes escaped.
std::wstring Encode(const std::wstring& argument, bool force_quotes) {
  const bool quote =
      force_quotes || argument.empty() || argument.find_first_of(L" \t") != std::wstring::npos;
  std::wstring encoded = quote ? L"\"" : L"";
  size_t backslashes = 0;
  for (wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    if (character == L'"') {
      encoded.append(backslashes * 2 + 1, L'\\');
    } else {
      encoded.append(backslashes, L'\\');
    }
    backslashes = 0;
    encoded += character;
  }
  encoded.append(quote ? backslashes * 2 : backslashes, L'\\');
  if (quote) encoded += L'"';
  return encoded;
}

// Generates command lines of the kinds that reach a desktop client: quotes,
// backslash runs, blanks and tabs, empty arguments, non-ASCII and astral
// characters, unpaired surrogates.
class CommandLineGenerator {
 public:
  explicit CommandLineGenerator(uint32_t seed) : random_(seed) {}

  std::wstring NextLine(size_t max_arguments = 6) {
    std::wstring line;
    const size_t count = Pick(max_arguments + 1);
    for (size_t index = 0; index < count; ++index) {
      line += Pick(4) == 0 ? L"\t " : L" ";
      line += Encode(NextArgument(), Pick(3) == 0);
    }
    if (Pick(4) == 0) line += L"  ";
    return line;
  }

 private:
  size_t Pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }

  std::wstring NextArgument() {
    static const wchar_t* const kPieces[] = {L"a",
                                             L"Z",
                                             L"-",
                                             L"--flag",
                                             L"=",
                                             L"\\",
                                             L"\\\\",
                                             L"\\\\\\",
                                             L"\"",
                                             L"\\\"",
                                             L" ",
                                             L"\t",
                                             L"tunora://connect?server=1",
                                             L"C:\\Program Files\\",
                                             L"\u00e9",
                                             L"\u65e5\u672c",
                                             L"\U0001F600",
                                             L"\u0416",
                                             L"'",
                                             L"%",
                                             L"^",
                                             L"&"};
    std::wstring argument;
    const size_t length = Pick(6);
    for (size_t index = 0; index < length; ++index) argument += kPieces[Pick(std::size(kPieces))];
    if (Pick(10) == 0)
      argument.insert(Pick(argument.size() + 1), 1, Pick(2) ? L'\xD83D' : L'\xDC00');
    return argument;
  }

  std::mt19937 random_;
};

constexpr uint32_t kSeed = 20261215;

std::string Joined(const std::vector<std::string>& arguments) {
  std::string joined = "[";
  for (const std::string& argument : arguments) joined += test::Printable(argument) + ",";
  return joined + "]";
}

// --- Cases --------------------------------------------------------------------

void Utf16ToUtf8ConvertsStrictly() {
  const struct {
    const wchar_t* text;
    const char* expected;
  } cases[] = {
      {nullptr, ""},
      {L"", ""},
      {L"plain", "plain"},
      {L"caf\u00e9", "caf\xc3\xa9"},
      {L"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},
      {L"a\xD800"
       L"b",
       ""},  // unpaired high surrogate
      {L"a\xDC00"
       L"b",
       ""},                   // unpaired low surrogate
      {L"\xDE00\xD83D", ""},  // a pair in the wrong order
      {L"end\xD83D", ""},     // high surrogate at the end
  };
  for (const auto& test_case : cases) {
    const std::string converted = Utf16ToUtf8(test_case.text);
    ok(converted == test_case.expected, "%s -> %s, expected %s",
       test_case.text ? test::Printable(test::Narrow(test_case.text)).c_str() : "null",
       test::Printable(converted).c_str(), test::Printable(test_case.expected).c_str());
    ok(converted.size() == std::string(test_case.expected).size(), "length %zu", converted.size());
  }
}

// A link is refused only when another argument follows it: a link alone,
// arguments without one and arguments before one are the application's.
// Told from the UTF-16 text, so that a link which would not convert (an
// unpaired surrogate makes it "") is refused all the same.
void ArgumentsAfterALinkAreTold() {
  const struct {
    std::vector<std::wstring> arguments;
    bool refused;
  } cases[] = {
      {{}, false},
      {{L"tunora://connect?server=x"}, false},
      {{L"--minimized", L"tunora://connect"}, false},
      {{L"--minimized", L"tunora-settings"}, false},
      {{L"tunora"}, false},
      {{L"xtunora://connect", L"--inject"}, false},
      {{L"tunora://connect?server=x", L"--inject", L"y"}, true},
      {{L"TUNORA://connect", L""}, true},
      {{L"Tunora:", L"second"}, true},
      {{L"--minimized", L"tunora:x", L"y"}, true},
      {{L"tunora:a", L"tunora:b"}, true},
      {{std::wstring(L"tunora://connect?x") + wchar_t{0xD800}, L"--inject", L"y"}, true},
      {{std::wstring(L"TUNORA:") + wchar_t{0xDC00}, L"y"}, true},
      {{std::wstring(L"--x") + wchar_t{0xD800}, L"tunora://connect"}, false},
  };
  for (const auto& test_case : cases) {
    std::string joined = "[";
    for (const std::wstring& argument : test_case.arguments)
      joined += test::Printable(test::Narrow(argument)) + ",";
    ok(HasArgumentsAfterLink(test_case.arguments) == test_case.refused, "%s]: refused %d",
       joined.c_str(), !test_case.refused);
  }
}

// Whether a launch with these arguments (as split, before conversion) is
// refused: a link, its scheme in any case, with another argument after it.
bool ReferenceRefuses(const std::vector<std::wstring>& arguments) {
  for (size_t index = 0; index + 1 < arguments.size(); ++index) {
    if (_wcsnicmp(arguments[index].c_str(), L"tunora:", 7) == 0) return true;
  }
  return false;
}

// The reference and the system agree on the split, the host's conversion
// agrees with the strict reference, and the host refuses the lines the
// reference refuses, for many generated lines.
void GeneratedLinesSplitAndConvertAsTheReferenceSays() {
  CommandLineGenerator generator(kSeed);
  constexpr int kLines = 1000;
  int mismatches = 0;
  int refusals = 0;
  for (int line_number = 0; line_number < kLines && mismatches < 5; ++line_number) {
    const std::wstring arguments = generator.NextLine();
    const std::wstring line = L"\"C:\\tunora\\tunora.exe\"" + arguments;
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> wide;
    for (int index = 1; split != nullptr && index < count; ++index) wide.push_back(split[index]);
    LocalFree(split);
    std::vector<std::string> host;
    for (const std::wstring& argument : wide) host.push_back(Utf16ToUtf8(argument.c_str()));
    const std::vector<std::string> expected = ReferenceArguments(arguments);
    const bool refused = ReferenceRefuses(ReferenceSplit(arguments));
    refusals += refused ? 1 : 0;
    if (!ok(host == expected && HasArgumentsAfterLink(wide) == refused,
            "line %d %s: host %s refused %d, reference %s refused %d", line_number,
            test::Printable(test::Narrow(arguments)).c_str(), Joined(host).c_str(),
            HasArgumentsAfterLink(wide), Joined(expected).c_str(), refused)) {
      ++mismatches;
    }
  }
  std::printf("%d generated command lines checked in process, %d of them refused (seed %u)\n",
              kLines, refusals, kSeed);
}

std::vector<std::string> EngineArguments(const test::Recording& recording, DWORD pid) {
  const std::vector<test::Call> creates = recording.CallsOf(pid, {"FlutterDesktopEngineCreate"});
  if (creates.size() != 1) return {"<no single engine creation>"};
  return test::ParseList(creates[0]["argv"]);
}

// Real launches: what the engine is given equals the reference, and a line
// with arguments after a link, whatever the link's text (one that would not
// convert included), starts nothing and exits with 4. The view
// controller is made to fail so that each launch ends by itself right after
// the engine has been created.
void LaunchedLinesReachTheEngineAsTheReferenceSays() {
  test::ScopedEnvironment failing_view({{L"TUNORA_STANDIN_FAIL", L"view"}});
  CommandLineGenerator generator(kSeed + 1);
  constexpr int kLaunches = 100;
  int mismatches = 0;
  int refusals = 0;
  for (int launch = 0; launch < kLaunches && mismatches < 5; ++launch) {
    const std::wstring arguments = generator.NextLine();
    test::Recording recording;
    test::HostProcess host(arguments.empty() ? L"" : arguments.substr(1));
    const DWORD exit_code = host.WaitForExit(20000 + test::kSharedMachineMarginMs);
    const std::vector<std::string> expected = ReferenceArguments(arguments);
    const bool refused = ReferenceRefuses(ReferenceSplit(arguments));
    refusals += refused ? 1 : 0;
    const bool as_expected =
        refused ? exit_code == 4 && recording.CallsOf(host.pid()).empty()
                : exit_code == 1 && EngineArguments(recording, host.pid()) == expected;
    if (!ok(as_expected, "launch %d %s: exit %lu, engine got %s, reference %s%s", launch,
            test::Printable(test::Narrow(arguments)).c_str(), exit_code,
            Joined(EngineArguments(recording, host.pid())).c_str(), Joined(expected).c_str(),
            refused ? " (refused)" : "")) {
      ++mismatches;
    }
  }
  std::printf("%d generated command lines launched, %d of them refused (seed %u)\n", kLaunches,
              refusals, kSeed + 1);
}

// The longest command line Windows takes (32,767 characters with the
// terminator) arrives whole.
void LongestCommandLineArrivesWhole() {
  test::ScopedEnvironment failing_view({{L"TUNORA_STANDIN_FAIL", L"view"}});
  const std::wstring program = L"\"" + test::HostPath() + L"\" ";
  std::wstring arguments;
  int index = 0;
  while (program.size() + arguments.size() < 32766 - 24) {
    arguments += L"\u00e9\U0001F600-" + std::to_wstring(index++) + L" ";
  }
  arguments.append(32766 - program.size() - arguments.size(), L'x');
  ok(program.size() + arguments.size() == 32766, "line of %zu characters",
     program.size() + arguments.size());

  test::Recording recording;
  test::HostProcess host(arguments);
  ok(host.WaitForExit(20000) == 1, "the launch did not end as expected");
  const std::vector<std::string> expected = ReferenceArguments(L" " + arguments);
  const std::vector<std::string> got = EngineArguments(recording, host.pid());
  ok(got == expected, "%zu arguments reached the engine, expected %zu; last %s", got.size(),
     expected.size(), got.empty() ? "none" : test::Printable(got.back().substr(0, 40)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  return test::RunTests(
      argc, argv,
      {{"utf16_to_utf8", Utf16ToUtf8ConvertsStrictly},
       {"arguments_after_link", ArgumentsAfterALinkAreTold},
       {"generated_lines_in_process", GeneratedLinesSplitAndConvertAsTheReferenceSays},
       {"generated_lines_launched", LaunchedLinesReachTheEngineAsTheReferenceSays},
       {"longest_command_line", LongestCommandLineArrivesWhole}});
}
