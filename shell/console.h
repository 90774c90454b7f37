#ifndef SHELL_CONSOLE_H_
#define SHELL_CONSOLE_H_

// Opens a console of the process's own and sends standard output and
// standard error there, for a process started under a debugger.
void OpenDebugConsole();

#endif  // SHELL_CONSOLE_H_
