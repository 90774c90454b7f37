// Goes through an installer's dialogs as a user would, for the packaging tests.
//   click_through.exe [--elsewhere] "<command line>" <button>...
// Starts the command line (nothing when it is empty), then clicks each button
// in turn, as soon as a visible, enabled button with that text (without its &
// marker) is in a top-level window of the session, and waits until the click
// has been taken (the button gone or changed). A button given as
// "<text>@<words>" must be in a window that also shows those words: a message
// box's Cancel, told from the wizard's own Cancel behind it, which stays
// enabled for a moment after the wizard's last page has begun. With
// --elsewhere, each of those windows must belong to another process than the
// one started: a copy that it started in its place, as an elevation relaunch
// does.
// Prints "started process <id>" once it has started the command line.
// Ends with the started process's exit code (0 when none was started); 255
// when it could not be started, 254 when a button did not come up, stayed
// after its click, or the process did not end in time (the session's windows
// and processes are then printed), 253 when a dialog belonged to the started
// process despite --elsewhere.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "describe_session.h"
#include "start_process.h"

namespace {

constexpr int kNotStarted = 255;
constexpr int kTimedOut = 254;
constexpr int kSameProcess = 253;
// Generous: the suites run side by side, and an installer under load takes
// many times its usual few seconds.
constexpr DWORD kWaitMilliseconds = 180 * 1000;
constexpr DWORD kPollMilliseconds = 50;

struct ButtonSearch {
  std::wstring text;
  // Empty, or words that the button's window must show too.
  std::wstring beside;
  HWND found;
};

ButtonSearch ParseButton(const wchar_t* argument) {
  const std::wstring text = argument;
  const size_t at = text.find(L'@');
  if (at == std::wstring::npos) return {text, L"", nullptr};
  return {text.substr(0, at), text.substr(at + 1), nullptr};
}

std::wstring WithoutAccelerator(const wchar_t* text) {
  std::wstring result;
  for (; *text != L'\0'; ++text) {
    if (*text != L'&') result += *text;
  }
  return result;
}

BOOL CALLBACK MatchButton(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<ButtonSearch*>(parameter);
  wchar_t class_name[16] = {};
  wchar_t text[128] = {};
  GetClassNameW(window, class_name, 16);
  GetWindowTextW(window, text, 128);
  if (_wcsicmp(class_name, L"Button") == 0 && IsWindowVisible(window) && IsWindowEnabled(window) &&
      WithoutAccelerator(text) == search->text) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindWords(HWND window, LPARAM parameter) {
  auto* words = reinterpret_cast<std::wstring*>(parameter);
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  if (std::wstring(text).find(*words) == std::wstring::npos) return TRUE;
  words->clear();
  return FALSE;
}

bool Shows(HWND window, std::wstring words) {
  EnumChildWindows(window, FindWords, reinterpret_cast<LPARAM>(&words));
  return words.empty();
}

BOOL CALLBACK SearchTopLevelWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<ButtonSearch*>(parameter);
  if (!IsWindowVisible(window)) return TRUE;
  if (!search->beside.empty() && !Shows(window, search->beside)) return TRUE;
  EnumChildWindows(window, MatchButton, parameter);
  return search->found == nullptr;
}

bool StillClickable(HWND button, const std::wstring& text) {
  wchar_t current[128] = {};
  GetWindowTextW(button, current, 128);
  return IsWindow(button) && IsWindowVisible(button) && IsWindowEnabled(button) &&
         WithoutAccelerator(current) == text;
}

HWND WaitForButton(ButtonSearch search) {
  for (DWORD waited = 0; waited < kWaitMilliseconds; waited += kPollMilliseconds) {
    search.found = nullptr;
    EnumWindows(SearchTopLevelWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    Sleep(kPollMilliseconds);
  }
  return nullptr;
}

// As the button's own click would: its dialog is told which was chosen.
void Click(HWND button) {
  PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

// Waits for the started process to end. A wizard drops a click on a button
// that it enables a moment before its page is ready, and then greys it while
// it works (an uninstaller's Close): the last button, clickable again with
// the same text after its click seemed taken, is clicked again.
bool WaitForEnd(HANDLE process, HWND last_button, const std::wstring& last_text) {
  constexpr DWORD kSettledMilliseconds = 500;
  for (DWORD waited = 0; waited < kWaitMilliseconds; waited += kPollMilliseconds) {
    if (WaitForSingleObject(process, kPollMilliseconds) == WAIT_OBJECT_0) return true;
    if (last_button == nullptr || !StillClickable(last_button, last_text)) continue;
    Sleep(kSettledMilliseconds);
    waited += kSettledMilliseconds;
    if (StillClickable(last_button, last_text)) {
      std::fprintf(stderr, "clicking \"%ls\" again\n", last_text.c_str());
      Click(last_button);
    }
  }
  return false;
}

// Clicks each button in turn; 0 when all were clicked, else kTimedOut or
// kSameProcess. |started| is the started process's id, 0 for none. The last
// button clicked, and its text, are left in |last| and |last_text|.
int ClickButtons(wchar_t** buttons, int count, bool elsewhere, DWORD started, HWND* last,
                 std::wstring* last_text) {
  for (int index = 0; index < count; ++index) {
    const ButtonSearch search = ParseButton(buttons[index]);
    HWND button = WaitForButton(search);
    if (button == nullptr) {
      std::fprintf(stderr, "no button \"%ls\" came up\n", buttons[index]);
      DescribeSession();
      return kTimedOut;
    }
    HWND dialog = GetParent(button);
    DWORD owner = 0;
    GetWindowThreadProcessId(dialog, &owner);
    if (elsewhere && owner == started) {
      std::fprintf(stderr, "the button \"%ls\" is the started process's own\n", buttons[index]);
      return kSameProcess;
    }
    Click(button);
    *last = button;
    *last_text = search.text;
    // Taken once the button has gone, or changed: a button of the same text
    // found before then would be this one again.
    DWORD waited = 0;
    for (; waited < kWaitMilliseconds && StillClickable(button, search.text);
         waited += kPollMilliseconds) {
      Sleep(kPollMilliseconds);
    }
    if (waited >= kWaitMilliseconds) {
      std::fprintf(stderr, "the button \"%ls\" stayed after its click\n", buttons[index]);
      DescribeSession();
      return kTimedOut;
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  const bool elsewhere = argc > 1 && std::wcscmp(argv[1], L"--elsewhere") == 0;
  if (elsewhere) ++first;
  if (argc < first + 1) {
    std::fprintf(stderr, "usage: click_through.exe [--elsewhere] \"<command line>\" <button>...\n");
    return kNotStarted;
  }
  std::wstring command_line = argv[first];
  PROCESS_INFORMATION process = {};
  if (!command_line.empty()) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (!StartProcess(nullptr, command_line.data(), FALSE, 0, nullptr, &startup, &process)) {
      std::fprintf(stderr, "cannot start %ls: error %lu\n", argv[first], GetLastError());
      return kNotStarted;
    }
    CloseHandle(process.hThread);
    std::printf("started process %lu\n", process.dwProcessId);
    std::fflush(stdout);
  }

  HWND last_button = nullptr;
  std::wstring last_text;
  int result = ClickButtons(argv + first + 1, argc - first - 1, elsewhere, process.dwProcessId,
                            &last_button, &last_text);
  if (process.hProcess == nullptr) return result;
  if (result == 0) {
    DWORD exit_code = kTimedOut;
    if (WaitForEnd(process.hProcess, last_button, last_text)) {
      GetExitCodeProcess(process.hProcess, &exit_code);
    } else {
      std::fprintf(stderr, "%ls did not end\n", argv[first]);
      DescribeSession();
    }
    result = static_cast<int>(exit_code);
  }
  CloseHandle(process.hProcess);
  return result;
}
