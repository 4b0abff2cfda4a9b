// The Android log. A host build links a stand-in that writes to standard error.
#pragma once

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace zelvorin::platform {

constexpr int kLogWarning = 5;
constexpr int kLogError = 6;

}  // namespace zelvorin::platform
