// tunora.exe when the user's session ends, and when an installer closes it
// the way Restart Manager does: WM_QUERYENDSESSION, then WM_ENDSESSION. The
// running copy lets its engine go and ends even when its application keeps
// the window on WM_CLOSE (a tray application); an end that was called off
// changes nothing. A launch whose hand-off is in flight when the end comes
// never reports a link delivered that no engine keeps. The engine's side
// comes from the stand-ins' recording.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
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
      // The title as a later launch reads it then: cleared once the end
      // goes ahead, before the engine hears of it.
      sequence.push_back("offered WM_ENDSESSION wparam=" + call["wparam"] +
                         " lparam=" + call["lparam"] + " title='" + call["title"] + "'");
    } else if (message == "0x0002") {
      sequence.push_back("offered WM_DESTROY");
    }
  }
  return sequence;
}

LRESULT SendBounded(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const char* name) {
  DWORD_PTR answer = 0;
  ok(SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, kTimeoutMs, &answer) != 0,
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
      query_closeapp, "offered WM_ENDSESSION wparam=0x1 lparam=0x1 title=''", "offered WM_DESTROY",
      "FlutterDesktopViewControllerDestroy"};
  const std::string called_off = "offered WM_ENDSESSION wparam=0x0 lparam=0x1 title='Tunora'";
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
      {"the end is called off", L"", TRUE, FALSE, false, {query_closeapp, called_off}},
      {"the engine refuses the end: its answer stands",
       L"0x0011=0",
       FALSE,
       FALSE,
       false,
       {query_closeapp, called_off}},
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
    // Titled as the application titles it once running: a hand-off target.
    SendBounded(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Tunora"), test_case.name);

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

// --- A hand-off in flight at the end -----------------------------------------

// The rounds of the race, and the seed of their timing.
constexpr int kRaceRounds = 24;
constexpr unsigned kRaceSeed = 2023;
// The installers' bound on each message.
constexpr DWORD kInstallerMessageBoundMs = 5000;

// The pair of messages as Restart Manager sends it, from a thread of its
// own; how long the window took to answer each.
struct SessionEnd {
  HWND window;
  DWORD pause_ms;  // between the two messages
  ULONGLONG query_ms = 0;
  ULONGLONG end_ms = 0;
  bool answered = false;

  static DWORD WINAPI Send(void* parameter) {
    auto* end = static_cast<SessionEnd*>(parameter);
    DWORD_PTR answer = 0;
    ULONGLONG start = GetTickCount64();
    end->answered = SendMessageTimeoutW(end->window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                                        SMTO_NORMAL, kInstallerMessageBoundMs, &answer) != 0;
    end->query_ms = GetTickCount64() - start;
    Sleep(end->pause_ms);
    start = GetTickCount64();
    end->answered &= SendMessageTimeoutW(end->window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP,
                                         SMTO_NORMAL, kInstallerMessageBoundMs, &answer) != 0;
    end->end_ms = GetTickCount64() - start;
    return 0;
  }
};

// Where in calls process pid first recorded function (with a window message
// when message is given); calls.size() when it did not.
size_t IndexOf(const std::vector<test::Call>& calls, DWORD pid, const std::string& function,
               const std::string& message = "") {
  for (size_t index = 0; index < calls.size(); ++index) {
    const test::Call& call = calls[index];
    if (call.pid == pid && call.function == function &&
        (message.empty() || call["message"] == message)) {
      return index;
    }
  }
  return calls.size();
}

// Where process pid's engine received a command line with these arguments.
size_t ReceivedAt(const std::vector<test::Call>& calls, DWORD pid,
                  const std::vector<std::string>& arguments) {
  for (size_t index = 0; index < calls.size(); ++index) {
    if (calls[index].pid == pid && calls[index].function == "ApplicationReceivedCommandLine" &&
        test::ArgumentsOf(calls[index]["command_line"]) == arguments) {
      return index;
    }
  }
  return calls.size();
}

// A later launch's hand-off is in flight (its turn taken, the window found,
// its probe or its command line on the way) when the running copy gets the
// session's end: the copy stands still meanwhile, then the end and the
// hand-off reach it in an order that the seeded pauses vary. Whatever the
// order, the launch hands over to an engine that had not begun to end
// (exit 0), says it cannot know (3), or takes over with its link once that
// engine is gone; never 0 for a link that reached an engine already ending,
// or none. The copy answers each message well within the installers' bound.
// Which comes first depends on how loaded the machine is, so every fourth
// round the launch stands still as well until the copy has answered the end:
// in those the end certainly arrives before any command line.
void HandOffInFlightAtTheEnd() {
  std::mt19937 random(kRaceSeed);
  std::uniform_int_distribution<DWORD> probing_ms(0, 120), pause_ms(0, 12), resume_ms(0, 30);
  int before_the_end = 0, taken_over = 0, unknown = 0, wrong = 0;
  ULONGLONG slowest_answer_ms = 0;
  std::unique_ptr<test::HostProcess> copy;
  HWND window = nullptr;
  for (int round = 0; round < kRaceRounds; ++round) {
    if (!copy) {
      copy = std::make_unique<test::HostProcess>();
      window = copy->WaitForWindow(kTimeoutMs);
    }
    if (!ok(window != nullptr, "round %d: no running copy", round)) return;
    // Not aborted if Windows takes the copy as hung: one that has just taken
    // over may not have asked for a message for a while under load.
    DWORD_PTR ignored = 0;
    ok(SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Tunora"), SMTO_NORMAL,
                           kTimeoutMs, &ignored) != 0,
       "round %d: the running copy took no title", round);
    const std::string link = "tunora://race-" + std::to_string(round);

    // The round's calls only: Wine reuses process ids, and an id's first
    // engine in the whole test may be an earlier round's.
    test::Recording recording;
    test::SuspendThreadsOf(copy->pid(), true);
    auto launch = std::make_unique<test::HostProcess>(test::Widen(link));
    ok(test::WaitUntil(test::HandOffLockHeld, kTimeoutMs), "round %d: the launch took no turn",
       round);
    Sleep(probing_ms(random));
    const bool end_first = round % 4 == 3;
    if (end_first) test::SuspendThreadsOf(launch->pid(), true);
    SessionEnd end{window, pause_ms(random)};
    HANDLE sender = CreateThread(nullptr, 0, SessionEnd::Send, &end, 0, nullptr);
    Sleep(resume_ms(random));
    test::SuspendThreadsOf(copy->pid(), false);
    WaitForSingleObject(sender, 2 * kInstallerMessageBoundMs);
    CloseHandle(sender);
    if (end_first) test::SuspendThreadsOf(launch->pid(), false);
    ok(end.answered, "round %d: the session's end was not answered within %lu ms", round,
       kInstallerMessageBoundMs);
    slowest_answer_ms = std::max({slowest_answer_ms, end.query_ms, end.end_ms});
    ok(copy->WaitForExit(kTimeoutMs) == 0, "round %d: the ending copy did not end with 0", round);

    // The launch ends, or runs as the next copy: its window holds the
    // engine's view, so the engine's start is on record (the window alone
    // comes before it).
    ok(test::WaitUntil(
           [&] {
             return launch->WaitForExit(0) != STILL_ACTIVE || launch->WaitForWindow(0) != nullptr;
           },
           3 * kTimeoutMs),
       "round %d: the launch neither ended nor ran", round);
    const DWORD exit_code = launch->WaitForExit(0);
    const std::vector<test::Call> calls = recording.Calls();
    const DWORD ending = copy->pid();
    const size_t received = ReceivedAt(calls, ending, {link});
    const size_t end_offered = IndexOf(calls, ending, kWindowProcCall, "0x0016");
    const size_t engine_down = IndexOf(calls, ending, "FlutterDesktopViewControllerDestroy");
    const size_t started = IndexOf(calls, launch->pid(), "FlutterDesktopEngineCreate");
    const bool runs = exit_code == STILL_ACTIVE;
    std::string outcome;
    if (runs && started < calls.size() &&
        test::ParseList(calls[started]["argv"]) == std::vector<std::string>{link} &&
        received == calls.size() && engine_down < started) {
      outcome = "taken over";
      ++taken_over;
    } else if (exit_code == 0 && received < end_offered && end_offered < calls.size()) {
      outcome = "handed over before the end";
      ++before_the_end;
    } else if (exit_code == 3) {
      outcome = "delivery unknown";
      ++unknown;
    } else {
      outcome = "WRONG";
      ++wrong;
    }
    std::printf("round %2d%s: exit %s, link %s, end answered in %llu+%llu ms: %s\n", round,
                end_first ? " (end first)" : "", runs ? "-" : std::to_string(exit_code).c_str(),
                received == calls.size() ? "not at the ending copy"
                : received < end_offered ? "at the ending copy before the end"
                                         : "at the ending copy during the end",
                end.query_ms, end.end_ms, outcome.c_str());
    ok(outcome != "WRONG", "round %d: exit code %lu for link %s", round, exit_code, link.c_str());
    // Nothing could reach the ending copy: the launch knows to take over.
    ok(!end_first || outcome == "taken over", "round %d: the end came first, yet %s", round,
       outcome.c_str());
    if (runs) {
      copy = std::move(launch);
      window = copy->WaitForWindow(kTimeoutMs);
    } else {
      copy.reset();
    }
  }
  std::printf(
      "%d rounds, seed %u: handed over before the end %d, taken over %d, delivery unknown %d, "
      "wrong %d; slowest answer %llu ms\n",
      kRaceRounds, kRaceSeed, before_the_end, taken_over, unknown, wrong, slowest_answer_ms);
}
}  // namespace

int main(int argc, char** argv) {
  return test::RunTests(argc, argv,
                        {{"session_end_messages", SessionEndMessages},
                         {"hand_off_in_flight", HandOffInFlightAtTheEnd}});
}
