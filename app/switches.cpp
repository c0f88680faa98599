/*
 * Turns the command line into SfxSettings and builds a copy of it with password switches dropped.
 * Both functions skip leading blanks, split the rest into tokens with nextToken and never read the
 * first token as a switch. Each wipes its token buffer before returning, since a token may hold a
 * password.
 */
#include <cstring>

#include "app/sfxapp.h"
#include "platform/secret.h"
#include "platform/text.h"

SfxApp sfxApp;

namespace {

// Reads one token; quotes toggle the quoted state and are dropped. At most
// 1023 characters are kept; the rest of a longer token is read and dropped.
const char* nextToken(const char* p, char* token) {
  bool quoted = false;
  int n = 0;
  for (; *p != 0; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    // An unquoted blank ends the token, and p is left on it so the caller's blank skip moves past
    // it.
    if (!quoted && (*p == ' ' || *p == '\t')) break;
    // The bound keeps room for the terminator written at token[n], so token must hold MaxPathSize
    // chars.
    if (n < MaxPathSize - 1) token[n++] = *p;
  }
  token[n] = 0;
  return p;
}

}  // namespace

// The switch letter after '/' or '-' is matched case-insensitively, and its value is the rest of
// the token with no separator. A later switch with the same letter overwrites an earlier one, and
// unknown letters are ignored.
void parseSwitches(const char* commandLine, SfxSettings* settings) {
  char token[MaxPathSize];
  bool first = true;
  const char* p = commandLine;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) break;
    p = nextToken(p, token);
    if (first) {
      first = false;
      continue;
    }
    if (token[0] != '/' && token[0] != '-') continue;
    switch (upperOemChar(token[1])) {
      case 'D':
        copyBounded(settings->destination, token + 2, sizeof(settings->destination));
        break;
      case 'E':
        // Only "/EL" or "/EL:value" counts, so "/E" or "/ELX" changes nothing. For example,
        // "/el:abc" sets elevatedRun and copies "abc" into passwordHandoff.
        if (upperOemChar(token[2]) == 'L' && (token[3] == 0 || token[3] == ':')) {
          settings->elevatedRun = true;
          if (token[3] == ':') copyBounded(settings->passwordHandoff, token + 4, sizeof(settings->passwordHandoff));
        }
        break;
      case 'P':
        copyBounded(settings->password, token + 2, sizeof(settings->password));
        // A bare "/P" clears the password and leaves the flag false.
        settings->passwordFromCommandLine = settings->password[0] != 0;
        break;
      case 'S': {
        char third = upperOemChar(token[2]);
        // "/SP..." takes setup parameters, "/S" or "/S1" selects mode 1 and "/S2" selects mode 2.
        // Any other third character, such as "/S3", is ignored.
        if (third == 'P') {
          copyBounded(settings->setupParameters, token + 3, sizeof(settings->setupParameters));
        } else if (third == 0 || third == '1') {
          settings->silentMode = 1;
          settings->silentFromCommandLine = true;
        } else if (third == '2') {
          settings->silentMode = 2;
          settings->silentFromCommandLine = true;
        }
        break;
      }
      default:
        break;
    }
  }
  wipeSecret(token, sizeof(token));
}

// Any later token starting with /P or -P is dropped, whatever follows the letter. The output is
// cut at size-1 chars and terminated whenever size is nonzero.
void commandLineWithoutPassword(const char* commandLine, char* out, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  bool first = true;
  const char* p = commandLine;
  char token[MaxPathSize];
  for (;;) {
    // gap marks the blanks before the token, so they are copied with a kept token and dropped with
    // a password. For example, "app /p1 x" gives "app x".
    const char* gap = p;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) break;
    const char* start = p;
    p = nextToken(p, token);
    bool isPassword = !first && (token[0] == '/' || token[0] == '-') && upperOemChar(token[1]) == 'P';
    first = false;
    if (isPassword) continue;
    // Keep the separating blanks and the token exactly as written.
    for (const char* q = (n == 0 ? start : gap); q < p; ++q)
      if (n + 1 < size) out[n++] = *q;
  }
  // n stays below size because every copy checks n + 1 < size, so this write is in bounds.
  out[n] = 0;
  wipeSecret(token, sizeof(token));
}
