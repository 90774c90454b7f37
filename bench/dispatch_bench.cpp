// The cost per message of the host window's handling chain (the window
// procedure finding its object, the engine's offer, the font check, the
// window's own handling, default handling) against the floor's bare window
// procedure doing the same, both in this process with an engine view as
// content. Rounds of SendMessageW alternate between the two windows. The
// stand-ins' recorder must be off (TUNORA_STANDIN_LOG unset).
//   dispatch_bench.exe [rounds] [messages per round]
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "bench_report.h"
#include "engine_project.h"
#include "floor_window.h"
#include "flutter_window.h"

namespace {

constexpr wchar_t kBareWindowClass[] = L"TUNORA_BENCH_BARE_WINDOW";

struct Message {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// A mix of what a top-level window receives: messages that only default
// handling answers, and the ones the window handles itself (size, activation,
// font change). The colour change is left out: its registry read would hide
// the rest.
constexpr Message kMix[] = {
    {WM_NULL, 0, 0},
    {WM_MOUSEMOVE, 0, MAKELPARAM(40, 40)},
    {WM_NCHITTEST, 0, MAKELPARAM(60, 60)},
    {WM_GETTEXTLENGTH, 0, 0},
    {WM_USER + 1, 0, 0},
    {WM_SIZE, SIZE_RESTORED, MAKELPARAM(1264, 681)},
    {WM_ACTIVATE, WA_ACTIVE, 0},
    {WM_FONTCHANGE, 0, 0},
};
constexpr Message kNullOnly[] = {{WM_NULL, 0, 0}};

// Nanoseconds per message for one round of count messages of the mix.
template <size_t kKinds>
double SendRound(HWND window, const Message (&mix)[kKinds], int count) {
  const LARGE_INTEGER start = bench::Now();
  for (int index = 0; index < count; ++index) {
    const Message& message = mix[static_cast<size_t>(index) % kKinds];
    SendMessageW(window, message.message, message.wparam, message.lparam);
  }
  return bench::MillisecondsBetween(start, bench::Now()) * 1e6 / count;
}

// The floor's window with its own engine and view, opened as floor.c opens
// the host's.
HWND OpenBareWindow() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = FloorWindowProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kBareWindowClass;
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, kBareWindowClass, L"bare", WS_OVERLAPPEDWINDOW, 10, 10, 1280,
                                720, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  RECT client = {};
  GetClientRect(window, &client);
  const FlutterDesktopEngineProperties properties = {
      L"data\\flutter_assets", L"data\\icudtl.dat", L"data\\app.so", "", 0, nullptr};
  floor_engine = FlutterDesktopEngineCreate(&properties);
  floor_view_controller = FlutterDesktopViewControllerCreate(
      client.right - client.left, client.bottom - client.top, floor_engine);
  if (floor_view_controller == nullptr) return nullptr;
  floor_content =
      FlutterDesktopViewGetHWND(FlutterDesktopViewControllerGetView(floor_view_controller));
  SetParent(floor_content, window);
  MoveWindow(floor_content, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
  return window;
}

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

template <size_t kKinds>
void Compare(const char* figure, HWND host, HWND bare, const Message (&mix)[kKinds], int rounds,
             int count) {
  // One unrecorded round each, to warm caches and the engine's lazy set-up.
  SendRound(host, mix, count);
  SendRound(bare, mix, count);
  bench::Series host_times;
  bench::Series floor_times;
  for (int round = 0; round < rounds; ++round) {
    host_times.Add(SendRound(host, mix, count));
    floor_times.Add(SendRound(bare, mix, count));
    PumpMessages();
  }
  bench::PrintComparison(figure, "ns/message", host_times, floor_times);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  const int count = argc > 2 ? std::atoi(argv[2]) : 200000;
  if (rounds < 1 || count < 1) {
    std::fprintf(stderr, "usage: dispatch_bench.exe [rounds] [messages per round]\n");
    return 2;
  }
  if (GetEnvironmentVariableW(L"TUNORA_STANDIN_LOG", nullptr, 0) != 0) {
    std::fprintf(stderr, "dispatch_bench: unset TUNORA_STANDIN_LOG; recording would dominate\n");
    return 2;
  }

  FlutterWindow host_window(flutter::EngineProject(L"data"));
  if (!host_window.Open(L"VPN DEMO", {10, 10}, {1280, 720})) {
    std::fprintf(stderr, "dispatch_bench: the host window did not open\n");
    return 1;
  }
  HWND host = FindWindowW(L"FLUTTER_RUNNER_WIN32_WINDOW", L"VPN DEMO");
  HWND bare = OpenBareWindow();
  if (host == nullptr || bare == nullptr) {
    std::fprintf(stderr, "dispatch_bench: a window is missing\n");
    return 1;
  }
  PumpMessages();

  Compare("4. message dispatch, a mix of 8 kinds (SendMessageW)", host, bare, kMix, rounds, count);
  Compare("4. message dispatch, WM_NULL only (the chain alone)", host, bare, kNullOnly, rounds,
          count);
  DestroyWindow(bare);
  return 0;
}
