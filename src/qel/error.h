// Toolkit failures are fatal: they are logged with the tag "QEL" and the process aborts. Whatever comes from outside
// the library must therefore be checked before it reaches the toolkit.
#pragma once

namespace zelvorin::qel {

// The codes that the toolkit raises; errorStr knows all from -1000 to -964.
enum ErrorCode : int {
  kUnspecifiedError = -1000,
  kInsufficientMemory = -998,
  kBadArgument = -997,
  kUnsupportedFormat = -976,
  kNotImplemented = -975,
};

// The text of an unknown code lasts until the calling thread's next call.
const char* errorStr(int code);

// Where a failure is reported from. The file is logged from "src/" on, without its extension.
struct Origin {
  const char* function;
  const char* file;
  int line;
};

[[noreturn]] void failAssertion(const char* condition, const Origin& origin);
[[noreturn, gnu::format(printf, 3, 4)]] void failWithError(int code, const Origin& origin, const char* format, ...);
// Logs like failWithError, and returns.
[[gnu::format(printf, 3, 4)]] void reportError(int code, const Origin& origin, const char* format, ...);

}  // namespace zelvorin::qel

#define QEL_HERE (::zelvorin::qel::Origin{__func__, __FILE__, __LINE__})
#define QEL_ASSERT(condition) ((condition) ? void() : ::zelvorin::qel::failAssertion(#condition, QEL_HERE))
#define QEL_ERROR(code, ...) ::zelvorin::qel::failWithError(code, QEL_HERE, __VA_ARGS__)
