#include "platform/log.h"

#include <cstdarg>
#include <cstdio>

int __android_log_print(int priority, const char* tag, const char* format, ...) {
  constexpr char kPriorityLetters[] = "??VDIWEF";
  const char letter = priority >= 0 && priority < 8 ? kPriorityLetters[priority] : '?';

  // Formatted first and written at once, so that lines from several threads do not mix.
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);
  return std::fprintf(stderr, "%c/%s: %s\n", letter, tag, message);
}
