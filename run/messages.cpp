/*
 * Fetches string-table texts, formats log lines and sends them to the current interaction; error
 * lines also raise the run's failure count. Texts pass through translateText, so a loaded message
 * block replaces them. reportError falls silent once runState is nonzero, that is after a cancel
 * or close.
 */
#include "run/messages.h"

#include "platform/os.h"
#include "run/hooks.h"
#include "run/runrecord.h"
#include "run/translate.h"

// Eight buffers are used in rotation, so a returned text stays intact for the next seven calls and
// the eighth overwrites it. Translation runs in place, with key and output in the same buffer.
const char* getMessageText(int id) {
  static char buffers[8][MessageTextSize];
  static int next = 0;
  char* text = buffers[next];
  next = (next + 1) % 8;
  text[0] = 0;
  if (!os::loadString(id, text, MessageTextSize)) text[0] = 0;
  translateText(text, text, nullptr, TextString);
  return text;
}

void formatText(char* out, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  os::formatV(out, size, format, args);
  va_end(args);
}

void logInfo(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  os::formatV(text, sizeof(text), format, args);
  va_end(args);
  interaction().appendLogLine(false, text);
}

void logText(const char* text) { interaction().appendLogLine(false, text); }

static void logErrorText(const char* text) {
  interaction().appendLogLine(true, text);
  ++runRecord.failureCount;
}

void logError(const char* format, ...) {
  if (format == nullptr) {
    ++runRecord.failureCount;
    return;
  }
  if (*format == 0) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  os::formatV(text, sizeof(text), format, args);
  va_end(args);
  logErrorText(text);
}

void reportError(const char* archiveName, const char* format, ...) {
  (void)archiveName;
  if (runRecord.runState != 0 || format == nullptr || *format == 0) return;
  // The error code is kept across the logging and restored only when it is nonzero.
  uint32_t saved = os::lastError();
  char text[4096];
  va_list args;
  va_start(args, format);
  os::formatV(text, sizeof(text), format, args);
  va_end(args);
  logErrorText(text);
  if (saved != 0) os::setLastError(saved);
}

bool reportFile(const char* name, bool skipped) {
  logInfo(getMessageText(skipped ? MsgSkipping : MsgExtracting), name);
  interaction().pumpOneMessage();
  return runRecord.runState == 0;
}

void updateProgress(uint64_t total, uint64_t done) {
  auto t = static_cast<uint32_t>(total), d = static_cast<uint32_t>(done);
  // Both values are first cut to 32 bits, and above a million done, both are divided by 256. E.g.
  // 3,000,000 total and 1,500,000 done become 11718 and 5859, giving 50.
  if (d > 1000000) {
    t /= 256;
    d /= 256;
  }
  int percent = t == 0 ? 0 : d > t ? 100 : static_cast<int>(static_cast<uint64_t>(d) * 100 / t);
  interaction().setProgress(percent);
  interaction().pumpOneMessage();
}
