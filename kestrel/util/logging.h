#ifndef KESTREL_UTIL_LOGGING_H
#define KESTREL_UTIL_LOGGING_H

namespace kestrel {
namespace util {

// Sets the log line pattern of the default logger ("[date time.ms] [level] message", coloured
// by level, in local time) and its level: debug when `debug` is true, else info.
void setup_logging(bool debug);

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_LOGGING_H
