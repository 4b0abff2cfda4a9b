#include "qel/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "platform/log.h"

namespace zelvorin::qel {
namespace {

constexpr char kTag[] = "QEL";

// From kUnspecifiedError upwards.
constexpr const char* kErrorTexts[] = {
    "Unspecified error",
    "Internal error",
    "Insufficient memory",
    "Bad argument",
    "Iterations do not converge",
    "Invalid structure header",
    "Image offset is wrong",
    "Incorrect size of input array",
    "Image step is wrong",
    "Input image depth is not supported by function",
    "Bad number of channels",
    "Bad data pointer",
    "Bad alignment",
    "Bad callback function",
    "Null pointer",
    "Division by zero occurred",
    "In-place operation is not supported",
    "Requested object was not found",
    "Formats of input arguments do not match",
    "Sizes of input arguments do not match",
    "One of arguments' values is out of range",
    "Bad flag (parameter or structure field)",
    "Bad type of mask argument",
    "Not supported",
    "Unsupported format or combination of formats",
    "The function/feature is not implemented",
    "Memory block has been corrupted",
    "Assertion failed",
    "Bad invoke logic",
    "Operation failed",
    "Not found",
    "Parsing error",
    "IO error",
    "OpenCL initialization error",
    "GPU API call error",
    "Selected device doesn't support double",
    "OpenGL API call error",
};

// "/home/build/src/qel/filter/sobel.cpp" is logged as "src/qel/sobel", wherever the library was built and however a
// module sorts its files into folders.
struct LoggedPath {
  explicit LoggedPath(std::string_view file) {
    if (const size_t start = file.rfind("src/"); start != std::string_view::npos) file.remove_prefix(start);
    file = file.substr(0, file.rfind('.'));
    const std::string_view name = file.substr(file.rfind('/') + 1);
    const std::string_view module = file.substr(0, file.find('/', file.find('/') + 1) + 1);
    std::snprintf(text, sizeof(text), "%.*s%.*s", static_cast<int>(module.size()), module.data(),
                  static_cast<int>(name.size()), name.data());
  }

  char text[128];
};

[[gnu::format(printf, 3, 0)]] void logError(int code, const Origin& origin, const char* format, va_list arguments) {
  char message[512];
  std::vsnprintf(message, sizeof(message), format, arguments);
  __android_log_print(platform::kLogError, kTag, "Error occurs (%s) at %s:%s:%d: %s", errorStr(code), origin.function,
                      LoggedPath(origin.file).text, origin.line, message);
}

}  // namespace

const char* errorStr(int code) {
  if (code == 0) return "No Error";
  if (code >= kUnspecifiedError && code < kUnspecifiedError + std::ssize(kErrorTexts)) {
    return kErrorTexts[code - kUnspecifiedError];
  }
  thread_local char text[48];
  std::snprintf(text, sizeof(text), "Unknown %s code %d", code < 0 ? "error" : "status", code);
  return text;
}

void failAssertion(const char* condition, const Origin& origin) {
  __android_log_print(platform::kLogError, kTag, "Assert occurs: %s, at %s:%s:%d: ", condition, origin.function,
                      LoggedPath(origin.file).text, origin.line);
  std::abort();
}

void failWithError(int code, const Origin& origin, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  logError(code, origin, format, arguments);
  va_end(arguments);
  std::abort();
}

void reportError(int code, const Origin& origin, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  logError(code, origin, format, arguments);
  va_end(arguments);
}

}  // namespace zelvorin::qel
