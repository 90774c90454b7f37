// tunora.exe when the user's session ends, and when an installer closes it
// the way Restart Manager does: WM_QUERYENDSESSION, then WM_ENDSESSION. The
// running copy lets its engine go and ends even when its application keeps
// the window on WM_CLOSE (a tray application); an end that was called off
// changes nothing. The engine's side comes from the stand-ins' recording.
#include <windows.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr wchar_t kMutexName[] = L"TunoraMutex";
constexpr char kWindowProcCall[] = "FlutterDesktopViewControllerHandleTopLevelWindowProc";
constexpr DWORD kTimeoutMs = test::kWaitMs;
// How long a copy that must go on running is watched after the end.
constexpr DWORD kSettleMs = 500;

// What the engine was offered from WM_QUERYENDSESSION on, and what else the
// stand-ins recorded from then; offers of other messages (focus, position)
// do not count, but the destruction's does.
std::vector<std::string> EndingSequence(const std::vector<test::Call>& calls) {
  std::vector<std::string> sequence;
  for (const test::Call& call : calls) {
    const bool offer = call.function == kWindowProcCall;
    const std::string& message = offer ? call["message"] : std::string();
    if (sequence.empty() && message != "0x0011") continue;
    if (!offer) {
      sequence.push_back(call.function);
    } else if (message == "0x0011") {
      sequence.push_back("offered WM_QUERYENDSESSION lparam=" + call["lparam"]);
    } else if (message == "0x0016") {
      sequence.push_back("offered WM_ENDSESSION wparam=" + call["wparam"] +
                         " lparam=" + call["lparam"]);
    } else if (message == "0x0002") {
      sequence.push_back("offered WM_DESTROY");
    }
  }
  return sequence;
}

LRESULT SendBounded(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const char* name) {
  DWORD_PTR answer = 0;
  ok(SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, kTimeoutMs, &answer) !=
         0,
     "%s: message %#x was not answered", name, message);
  return static_cast<LRESULT>(answer);
}

// A later launch with a link hands it over to the copy whose window is
// titled, as the application titles it once running.
void CheckTakesAHandOff(test::HostProcess& host, HWND window, const test::Recording& recording,
                        const char* name) {
  SendBounded(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Tunora"), name);
  test::HostProcess later(L"tunora://connect");
  ok(later.WaitForExit(3 * kTimeoutMs) == 0, "%s: the later launch was not handed over", name);
  const auto handed_over = test::HandedOverArguments(recording.CallsOf(host.pid()));
  ok(handed_over == std::vector<std::vector<std::string>>{{"tunora://connect"}},
     "%s: the running copy received %zu command lines", name, handed_over.size());
}

// Whether a launch now becomes the first copy: it starts an engine of its own.
void CheckNextLaunchIsAFirstCopy(const char* name) {
  test::Recording recording;
  test::HostProcess next;
  ok(next.WaitForWindow(kTimeoutMs) != nullptr, "%s: the next launch opened no window", name);
  ok(!recording.CallsOf(next.pid(), {"FlutterDesktopEngineCreate"}).empty(),
     "%s: the next launch started no engine", name);
}

// The pair of messages, as the session's end or Restart Manager sends it,
// to a running copy whose application answers in different ways.
void SessionEndMessages() {
  const std::string query_closeapp = "offered WM_QUERYENDSESSION lparam=0x1";
  const std::vector<std::string> released = {
      query_closeapp, "offered WM_ENDSESSION wparam=0x1 lparam=0x1", "offered WM_DESTROY",
      "FlutterDesktopViewControllerDestroy"};
  const struct {
    const char* name;
    const wchar_t* handled;  // TUNORA_STANDIN_HANDLED
    LRESULT query_answer;    // expected answer to WM_QUERYENDSESSION
    WPARAM ending;           // wParam of WM_ENDSESSION
    bool ends;
    std::vector<std::string> sequence;
  } cases[] = {
      {"Restart Manager closes a copy", L"", TRUE, TRUE, true, released},
      {"Restart Manager closes a copy that keeps its window on WM_CLOSE", L"0x0010=0", TRUE, TRUE,
       true, released},
      {"the engine handles WM_ENDSESSION itself", L"0x0016=0", TRUE, TRUE, true, released},
      {"the end is called off",
       L"",
       TRUE,
       FALSE,
       false,
       {query_closeapp, "offered WM_ENDSESSION wparam=0x0 lparam=0x1"}},
      {"the engine refuses the end: its answer stands",
       L"0x0011=0",
       FALSE,
       FALSE,
       false,
       {query_closeapp, "offered WM_ENDSESSION wparam=0x0 lparam=0x1"}},
  };
  for (const auto& test_case : cases) {
    test::ScopedEnvironment handled({{L"TUNORA_STANDIN_HANDLED", test_case.handled}});
    test::Recording recording;
    test::HostProcess host;
    HWND window = host.WaitForWindow(kTimeoutMs);
    if (!ok(window != nullptr, "%s: no window", test_case.name)) return;
    // Held across the end, so that the mutex outlives the process and tells
    // whether it was released or abandoned.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kMutexName);
    ok(mutex != nullptr, "%s: no mutex", test_case.name);

    const LRESULT query_answer =
        SendBounded(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, test_case.name);
    ok(query_answer == test_case.query_answer, "%s: WM_QUERYENDSESSION answered %lld",
       test_case.name, static_cast<long long>(query_answer));
    SendBounded(window, WM_ENDSESSION, test_case.ending, ENDSESSION_CLOSEAPP, test_case.name);

    if (test_case.ends) {
      // The end of the session may end the process as soon as the window
      // has answered: by then the mutex has been released, not abandoned.
      const DWORD wait = WaitForSingleObject(mutex, 0);
      ok(wait == WAIT_OBJECT_0, "%s: the mutex was not released when the window answered (%#lx)",
         test_case.name, wait);
      if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
      ok(host.WaitForExit(kTimeoutMs) == 0, "%s: the process did not end with 0", test_case.name);
    } else {
      test::WaitUntil([] { return false; }, kSettleMs);
      ok(host.WaitForExit(0) == STILL_ACTIVE, "%s: the process ended", test_case.name);
      ok(IsWindow(window), "%s: the window is gone", test_case.name);
    }
    CloseHandle(mutex);
    ok_sequence(test_case.sequence, EndingSequence(recording.CallsOf(host.pid())), test_case.name);

    if (test_case.ends) {
      CheckNextLaunchIsAFirstCopy(test_case.name);
    } else {
      CheckTakesAHandOff(host, window, recording, test_case.name);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return test::RunTests(argc, argv, {{"session_end_messages", SessionEndMessages}});
}
