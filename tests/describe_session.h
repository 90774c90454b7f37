// What a packaging tool prints when it gives up, so that a failure shows what
// the session held at that moment.
#ifndef TESTS_DESCRIBE_SESSION_H_
#define TESTS_DESCRIBE_SESSION_H_

// Prints to stderr the session's titled top-level windows (hidden ones too,
// marked so: a window that never showed is told from one never made) and its
// processes.
void DescribeSession();

#endif  // TESTS_DESCRIBE_SESSION_H_
