// A small harness for tests that run under Windows (or Wine): checks in the
// manner of Wine's ok(), the calls recorded by the stand-ins, launching the
// host executable, and bounded waits that pump messages.
#ifndef TESTS_SUPPORT_TEST_SUPPORT_H_
#define TESTS_SUPPORT_TEST_SUPPORT_H_

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#if defined(__MINGW32__)
#define TEST_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#else
#define TEST_PRINTF_FORMAT(format_index, first_argument)
#endif

namespace test {

// The suites run side by side, and beside other work on shared machines, so
// a process may go a few seconds without running. Every bound that a test
// checks on another process's life has this much added: a bound then tells
// a wait without end from a machine that is busy, not a second from another.
constexpr unsigned long kSharedMachineMarginMs = 5000;
// The mutex under which later launches take turns at the hand-off.
constexpr wchar_t kHandOffLockName[] = L"TunoraHandOffMutex";
// Whether anyone holds the hand-off lock just now.
bool HandOffLockHeld();

// How long a test waits for what should come within seconds: a window, an
// exit, a recorded call.
constexpr unsigned long kWaitMs = 10000 + kSharedMachineMarginMs;

// Records a failure, with the place and the formatted message, when
// condition is false. Returns condition.
bool Check(bool condition, const char* file, int line, const char* format, ...)
    TEST_PRINTF_FORMAT(4, 5);
#define ok(condition, ...) ::test::Check((condition), __FILE__, __LINE__, __VA_ARGS__)

struct TestCase {
  const char* name;
  void (*run)();
};

// Runs the cases named on the command line, or all of them; returns the
// process exit code (0 when every check passed).
int RunTests(int argc, char** argv, const std::vector<TestCase>& cases);

// Text conversions for messages and comparisons.
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& utf8);
// Quotes bytes the way the recorder does, for readable failure messages.
std::string Printable(const std::string& bytes);

// --- Recorded calls --------------------------------------------------------

// One call a stand-in received: "<pid> <function> key=value ... -> result".
struct Call {
  unsigned long pid = 0;
  std::string function;
  std::map<std::string, std::string> arguments;  // Strings unquoted and unescaped.
  std::string result;                            // After "->", empty if none.

  const std::string& operator[](const std::string& key) const;
};

// The value of a recorded handle or pointer ("0x..." or bare hex digits).
uintptr_t Handle(const std::string& value);
// The recorded form of a window handle, for comparing with Handle().
inline uintptr_t Handle(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// Parses a list value "[<q>,<q>,...]" into its unquoted items.
std::vector<std::string> ParseList(const std::string& value);

// The log file that the stand-ins of this process and of the processes it
// starts append to. Calls() returns what was appended since construction.
class Recording {
 public:
  Recording();
  std::vector<Call> Calls() const;
  // The calls of one process, optionally only of the functions named.
  std::vector<Call> CallsOf(unsigned long pid,
                            const std::vector<std::string>& functions = {}) const;
  // Appends an event of the test's own about process pid (a call with no
  // arguments), in order with the stand-ins' calls.
  static void Note(unsigned long pid, const std::string& event);
  static std::wstring LogPath();

 private:
  long long start_offset_;
};

// The function names of calls, for comparing sequences.
std::vector<std::string> Functions(const std::vector<Call>& calls);
// Compares two sequences and, when they differ, reports both side by side.
bool CheckSequence(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                   const char* file, int line, const char* what);
#define ok_sequence(expected, actual, what) \
  ::test::CheckSequence((expected), (actual), __FILE__, __LINE__, (what))

// --- Environment and registry ---------------------------------------------

// Sets environment variables for the life of the object (the processes
// started meanwhile inherit them) and restores the old values after.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::initializer_list<std::pair<std::wstring, std::wstring>> settings);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::wstring, std::wstring>> saved_;
  std::vector<bool> existed_;
};

// The user's app colour preference, as the host reads it.
enum class ThemePreference { kMissing, kLight, kDark, kWrongType, kKeyAbsent };
void SetThemePreference(ThemePreference preference);

// --- Waiting ---------------------------------------------------------------

// Pumps this thread's messages until predicate holds or timeout_ms passes.
bool WaitUntil(const std::function<bool()>& predicate, DWORD timeout_ms = kWaitMs);
// Pumps this thread's pending messages.
void PumpMessages();
// Suspends, or lets run again, every thread of process pid.
void SuspendThreadsOf(DWORD pid, bool suspend);

// --- The host executable ----------------------------------------------------

std::wstring ExecutableDirectory();
std::wstring HostPath();

// Whether the host's single-instance mutex exists in this session.
bool HostMutexExists();

// The arguments after the program name in a command line, split the way
// Windows splits it, as UTF-8.
std::vector<std::string> ArgumentsOf(const std::string& command_line);

// The arguments of the command lines that later launches handed over, as
// the engines among calls recorded them, in order.
std::vector<std::vector<std::string>> HandedOverArguments(const std::vector<Call>& calls);

// The top-level windows of the host's class belonging to a process, or to
// any process when pid is 0.
std::vector<HWND> HostWindows(DWORD pid = 0);
// The first of them; null when there is none.
HWND FindHostWindow(DWORD pid = 0);

// What a launch changes from the plain one.
struct LaunchOptions {
  // Another copy of tunora.exe, started in its own folder; empty for HostPath().
  std::wstring executable;
  // Added to the creation flags, e.g. DEBUG_ONLY_THIS_PROCESS.
  DWORD creation_flags = 0;
  // The launch's working directory; empty for the executable's folder.
  std::wstring working_directory;
  // When not empty, the file that receives standard output and standard error.
  std::wstring output_path;
  // Under load Wine may refuse to create a process (error 1359). Set, such a
  // refusal is no test failure: started() is false and start_error() tells.
  bool refusal_allowed = false;
};

// tunora.exe and the libraries beside it, copied to a folder of their own,
// without the application files of data\ and without one library when
// left_out names it; removed when the object goes.
class HostCopy {
 public:
  explicit HostCopy(const std::wstring& left_out = L"");
  ~HostCopy();
  HostCopy(const HostCopy&) = delete;
  HostCopy& operator=(const HostCopy&) = delete;

  std::wstring executable() const { return folder_ + L"\\tunora.exe"; }

 private:
  std::wstring folder_;
  std::vector<std::wstring> copies_;
};

// A launch of tunora.exe; ended (with its whole job) when the object goes.
class HostProcess {
 public:
  // arguments: the command line after the program name, as Windows gets it.
  explicit HostProcess(const std::wstring& arguments = L"", const LaunchOptions& options = {});
  ~HostProcess();
  HostProcess(HostProcess&& other) noexcept;
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD start_error() const { return start_error_; }
  DWORD pid() const { return pid_; }
  // Milliseconds from the creation of the process to its end; 0 while it runs.
  ULONGLONG LifetimeMs() const;
  // The exit code, or STILL_ACTIVE when it has not ended within timeout_ms.
  DWORD WaitForExit(DWORD timeout_ms = kWaitMs);
  // The host's top-level window once it has opened and its engine view is
  // attached; null when that does not happen within timeout_ms.
  HWND WaitForWindow(DWORD timeout_ms = kWaitMs);
  void Terminate();
  // Lets a launch made with CREATE_SUSPENDED run.
  void Resume();

 private:
  HANDLE job_ = nullptr;
  HANDLE process_ = nullptr;
  // The main thread while it waits for Resume().
  HANDLE suspended_thread_ = nullptr;
  DWORD pid_ = 0;
  DWORD start_error_ = 0;
};

// A snapshot of everything visible about a top-level window.
struct WindowState {
  bool exists = false;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool foreground = false;
  LONG_PTR style = 0;
  LONG_PTR extended_style = 0;
  RECT window_rect = {};
  RECT client_rect = {};
  std::wstring title;
  std::wstring class_name;
};
WindowState ReadWindowState(HWND window);

// Creates the mutex name, held by the calling thread, as another account's
// run has it: owned by SYSTEM, its DACL granting everyone only the rights to
// wait on it and release it. CreateMutexW then refuses this user with
// access denied, while OpenMutexW gives a handle to wait on.
HANDLE CreateAnotherAccountsMutex(const wchar_t* name);

}  // namespace test

#endif  // TESTS_SUPPORT_TEST_SUPPORT_H_
