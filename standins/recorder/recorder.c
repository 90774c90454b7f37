/*
 * Builds each record in a heap buffer and appends it to a log handle that is opened on first use
 * and kept for later calls. The quoting helpers touch no log: callers run them first and pass the
 * resulting text as an argument to RecordCall. Wide text is converted, then goes through the
 * narrow helper, so both share one escaping rule.
 */
#include "recorder.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static HANDLE OpenLog(void) {
  static HANDLE log = NULL;
  /* A failed open stores INVALID_HANDLE_VALUE, not NULL, so it is not retried. */
  if (log == NULL) {
    wchar_t path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"TUNORA_STANDIN_LOG", path, MAX_PATH);
    /* FILE_APPEND_DATA without FILE_WRITE_DATA makes each write land at the current end of file,
       whichever process wrote last. */
    log = (length == 0 || length >= MAX_PATH)
              ? INVALID_HANDLE_VALUE
              : CreateFileW(path, FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  }
  return log;
}

void RecordCall(const char* format, ...) {
  HANDLE log = OpenLog();
  if (log == INVALID_HANDLE_VALUE) return;
  char prefix[16];
  int prefix_length = snprintf(prefix, sizeof prefix, "%lu ", GetCurrentProcessId());
  va_list arguments;
  va_start(arguments, format);
  int text_length = vsnprintf(NULL, 0, format, arguments);
  va_end(arguments);
  if (text_length < 0) return;
  /* The first pass only measured. With prefix "42 " and 5 characters of text, size is 10: the
     newline replaces the terminator at index 8, and 9 bytes are written. */
  size_t size = (size_t)prefix_length + (size_t)text_length + 2;
  char* line = (char*)malloc(size);
  if (line == NULL) return;
  memcpy(line, prefix, (size_t)prefix_length);
  va_start(arguments, format);
  vsnprintf(line + prefix_length, size - (size_t)prefix_length, format, arguments);
  va_end(arguments);
  line[size - 2] = '\n';
  DWORD ignored;
  WriteFile(log, line, (DWORD)(size - 1), &ignored, NULL);
  free(line);
}

char* RecorderQuote(const char* text, char* out, size_t capacity) {
  if (text == NULL) {
    snprintf(out, capacity, "null");
    return out;
  }
  size_t used = 0;
  out[used++] = '"';
  /* Six bytes cover the longest escape (4), the closing quote and the terminator; text that
     doesn't fit is cut off between characters. */
  for (const unsigned char* byte = (const unsigned char*)text; *byte && used + 6 <= capacity;
       ++byte) {
    if (*byte == '\\') {
      out[used++] = '\\';
      out[used++] = '\\';
    } else if (*byte < 0x20 || *byte > 0x7e || *byte == '"') {
      used += (size_t)snprintf(out + used, capacity - used, "\\x%02x", *byte);
    } else {
      out[used++] = (char)*byte;
    }
  }
  out[used++] = '"';
  out[used] = '\0';
  return out;
}

char* RecorderQuoteWide(const wchar_t* text, char* out, size_t capacity) {
  if (text == NULL) return RecorderQuote(NULL, out, capacity);
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  char* utf8 = (char*)malloc(size > 0 ? (size_t)size : 1);
  /* A failed conversion is recorded as an empty quoted string. */
  if (size <= 0 || WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, NULL, NULL) <= 0)
    utf8[0] = '\0';
  RecorderQuote(utf8, out, capacity);
  free(utf8);
  return out;
}
