#ifndef SHELL_ERROR_LOG_H_
#define SHELL_ERROR_LOG_H_

// A small log of the lines the engine's client writes to standard error (a
// failed start: "Failed to create view controller."), "tunora.log" in the
// local data folder, so that a launch without a console (from Explorer, a
// link, the Start menu) leaves them where its user can find them. Each line
// is appended whole, with the time and the process id; past kMaxBytes the
// log becomes "tunora.old.log", replacing the one before.
class ErrorLog {
 public:
  static constexpr long long kMaxBytes = 64LL * 1024;

  // Appends line (without its line end); a log that cannot be written is
  // left as it is, the line is on standard error all the same.
  static void Append(const char* line);
};

#endif  // SHELL_ERROR_LOG_H_
