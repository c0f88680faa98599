/*
 * Keeps the host that the script calls: the do-nothing base until setScriptHost installs another
 * one, and setting null returns to the base. The base expansion copies the text unchanged, cut to
 * fit, and reports whether all of it fitted.
 */
#include "app/scripthost.h"

#include <cstring>

#include "platform/text.h"

namespace {

ScriptHost baseHost;
ScriptHost* currentHost = nullptr;

}  // namespace

bool ScriptHost::expandEnvironment(const char* text, char* out, int size) {
  copyBounded(out, text, static_cast<size_t>(size));
  return std::strlen(text) < static_cast<size_t>(size);
}

ScriptHost& scriptHost() { return currentHost != nullptr ? *currentHost : baseHost; }
void setScriptHost(ScriptHost* host) { currentHost = host; }
