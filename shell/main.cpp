#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "crash_dumps.h"
#include "engine_project.h"
#include "error_log.h"
#include "error_output.h"
#include "flutter_window.h"
#include "single_instance.h"

namespace {

constexpr wchar_t kInitialWindowTitle[] = L"VPN DEMO";
constexpr wchar_t kProjectRoot[] = L"data";
constexpr WindowOrigin kWindowOrigin = {10, 10};
constexpr WindowSize kWindowSize = {1280, 720};

// How long a later launch may take, from its start, for everything it waits
// on: the running copy's title (the application titles its window after its
// first frame), its turn at the hand-off, the window's answer and the
// dispatch, or the running copy's end.
constexpr ULONGLONG kLaterLaunchDeadlineMs = 10000;

// The command line carries arguments after a link, which a link that was
// not quoted whole could have smuggled in; nothing was started.
constexpr int kExitArgumentsAfterLink = 4;

void RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Libraries loaded by name from here on (by the engine, the plugins or the
  // system) come from the application's folder or the system's, never from
  // the working directory that a link's launcher left this process in.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Next, before anything that may crash; after the line above, since
  // finding the user's folder may load libraries by name.
  CrashDumps::Install();
  const ULONGLONG deadline = GetTickCount64() + kLaterLaunchDeadlineMs;

  const std::vector<std::wstring> arguments = CommandLineArguments();
  if (HasArgumentsAfterLink(arguments)) return kExitArgumentsAfterLink;

  // Owns the instance mutex from here to the end of the process, released
  // once the engine is gone.
  SingleInstance single_instance(deadline);
  const LaunchOutcome launch = single_instance.Claim();
  if (launch != LaunchOutcome::kRunning) return ExitCode(launch);

  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) OpenDebugConsole();
  // A launch without a console leaves the engine client's failures there.
  flutter::SetErrorLineListener(ErrorLog::Append);

  // The engine and the plugins expect a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  flutter::EngineProject project(kProjectRoot);
  project.set_dart_entrypoint_arguments(Utf8Arguments(arguments));

  FlutterWindow window(project);
  if (!window.Open(kInitialWindowTitle, kWindowOrigin, kWindowSize)) return EXIT_FAILURE;
  window.SetQuitOnWindowClose(true);
  // Windows may end the process once the window has answered the end of the
  // session, and what follows has no bound of ours: the mutex goes with the
  // engine, before the answer, so that no copy without a window holds it.
  window.SetOnSessionEnd([&single_instance] { single_instance.Release(); });
  // Brought back by Restart Manager after an update, and by Windows after
  // sign-in when the user asks for that; not after a crash or a hang, and
  // with no arguments: a link is never replayed.
  RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG);

  RunMessageLoop();

  CoUninitialize();
  single_instance.Release();
  return EXIT_SUCCESS;
}
