#include "console.h"

#include <windows.h>
#include <io.h>

#include <cstdio>
#include <ios>

#include "flutter_windows.h"

void OpenDebugConsole() {
  if (!AllocConsole()) return;

  FILE* reopened = nullptr;
  if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);

  std::ios_base::sync_with_stdio(true);
  FlutterDesktopResyncOutputStreams();
}
