#include "console.h"

#include <windows.h>
#include <io.h>

#include <cstdio>
#include <ios>

#include "flutter_windows.h"

void OpenDebugConsole() {
  if (!AllocConsole()) return;

  FILE* reopened = nullptr;
  // A stream whose reopening failed is closed, and so is its descriptor; the
  // Universal CRT ends the process when _dup2 is given one. Standard error
  // therefore follows standard output only when that was reopened.
  const bool output_reopened = freopen_s(&reopened, "CONOUT$", "w", stdout) == 0;
  if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0 && output_reopened) {
    _dup2(_fileno(stdout), 2);
  }

  std::ios_base::sync_with_stdio(true);
  FlutterDesktopResyncOutputStreams();
}
