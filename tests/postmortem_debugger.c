// Stands in for the debugger that Windows starts for a crash that no
// handler took (the AeDebug key's Debugger, which Windows Error Reporting
// also honours): started as "postmortem_debugger.exe <log> <pid> <event>",
// it records "PostmortemDebugger crashed=<pid>" in the stand-ins' log and
// lets the crashed process go on to its end by setting the event, as a
// debugger does once attached. The log is named on the command line: the
// debugger does not get the crashed process's environment.
#include <windows.h>

#include <stdlib.h>

#include "recorder.h"

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  SetEnvironmentVariableA("TUNORA_STANDIN_LOG", argv[1]);
  RecordCall("PostmortemDebugger crashed=%s", argv[2]);
  HANDLE event = (HANDLE)(uintptr_t)strtoull(argv[3], NULL, 10);
  return SetEvent(event) ? 0 : 1;
}
