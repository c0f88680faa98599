/*
 * Holds an adopted message block and looks up translations in it. Each entry line holds eight
 * lower-case hex digits of a CRC-32 key, '=' and a quoted text. Lines are split at the 0x0C
 * separator that unescapeMessageBlock puts in place of CR and LF, so the block is unescaped before
 * any lookup. translateText builds the key from the kind, an optional extra and the English text,
 * and accepts a translation only when its format conversions match the English ones; otherwise the
 * English text is copied out.
 */
#include "run/translate.h"

#include <cstring>

#include "platform/crc32.h"
#include "platform/text.h"

MessageBlock messageBlock;

// Takes ownership of text, which must come from new[] because release frees it with delete[]; the
// previous block is freed first.
void MessageBlock::adopt(char* text, int length) {
  release();
  data = text;
  size = length;
}

void MessageBlock::release() {
  delete[] data;
  data = nullptr;
  size = 0;
  rtl = false;
}

void buildMessageBlockMarker(uint8_t out[MessageBlockMarkerSize]) {
  // Upper case in the program, lowered here: the marker never stands in
  // the module's own bytes.
  static const char kWord[] = "MESSAGES";
  volatile uint8_t lower = 0x20;
  int n = 0;
  for (int i = 0; i < 3; ++i) out[n++] = '*';
  // OR with 0x20 lowers each letter. The marker is three '*', the eight lowered letters and two
  // '*', 13 bytes with no terminator.
  for (int i = 0; kWord[i] != 0; ++i) out[n++] = static_cast<uint8_t>(kWord[i] | lower);
  out[n++] = '*';
  out[n++] = '*';
}

namespace {

constexpr char Separator = 0x0C;

bool isSeparator(char c) { return c == Separator; }

// The line's entry when it is keyed by hex: the text between the opening
// quote and the line's last quote; false for a line of any other form.
bool entryText(const char* line, const char* end, const char* hex, const char** text, int* length) {
  // The key must stand at the line's start as exactly eight hex digits followed by '=' and a
  // quote. Because close is the last quote on the line, quotes inside the text survive.
  if (end - line < 10 || std::memcmp(line, hex, 8) != 0 || line[8] != '=' || line[9] != '"') return false;
  const char* open = line + 10;
  const char* close = nullptr;
  for (const char* p = open; p < end; ++p)
    if (*p == '"') close = p;
  if (close == nullptr) return false;  // no closing quote: not an entry
  *text = open;
  *length = static_cast<int>(close - open);
  return true;
}

void copyKey(const char* key, char* out) {
  if (out != key) copyBounded(out, key, MessageTextSize);
}

// A conversion's size and type, without its flags, width and precision;
// empty for "%%". p points after the "%"; moves p past the conversion.
void nextSpecifier(const char*& p, char* token, int size) {
  while (*p != 0 && std::strchr("-+# 0123456789.", *p) != nullptr) ++p;
  int n = 0;
  if (*p == '%') {
    ++p;
  } else {
    while (*p != 0) {
      char c = *p++;
      if (n + 1 < size) token[n++] = c;
      if (std::strchr("cCdiouxXsSpneEfgGaA", c) != nullptr) break;
    }
    if (n == 0 && size > 1) token[n++] = '?';  // a "%" at the very end
  }
  token[n] = 0;
}

const char* nextConversion(const char* p) {
  while (*p != 0 && *p != '%') ++p;
  return p;
}

}  // namespace

// Works in place, so the text never grows. The terminator goes to data[n], which is data[length]
// when nothing shrank, so the buffer needs one byte beyond length.
int unescapeMessageBlock(char* data, int length) {
  int n = 0;
  for (int i = 0; i < length; ++i) {
    char c = data[i];
    if (c == '\r' || c == '\n') {
      data[n++] = Separator;
      continue;
    }
    if (c == '\\' && i + 1 < length) {
      char next = data[i + 1];
      char plain = next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next == '"' ? '"' : next == '\\' ? '\\' : 0;
      if (plain != 0) {
        data[n++] = plain;
        ++i;
        continue;
      }
    }
    data[n++] = c;
  }
  data[n] = 0;
  return n;
}

uint32_t messageKey(int kind, const char* extra, const char* text) {
  uint32_t crc = crc32Update(0xFFFFFFFFu, kind == TextString ? "s" : "$", 1);
  if (extra != nullptr) crc = crc32Update(crc, extra, std::strlen(extra));
  crc = crc32Update(crc, text, std::strlen(text));
  return ~crc;
}

bool translateText(const char* key, char* out, const char* extra, int kind) {
  const char* data = messageBlock.data;
  if (data == nullptr) {
    copyKey(key, out);
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  char hex[8];
  uint32_t crc = messageKey(kind, extra, key);
  // Writes lower-case hex, most significant nibble first, matching the keys in the block.
  for (int i = 7; i >= 0; --i, crc >>= 4) hex[i] = kHex[crc & 15];
  const char* end = data + messageBlock.size;
  for (const char* line = data; line < end;) {
    const char* lineEnd = line;
    while (lineEnd < end && !isSeparator(*lineEnd)) ++lineEnd;
    const char* text;
    int length;
    if (entryText(line, lineEnd, hex, &text, &length)) {
      if (length > MessageTextSize - 1) length = MessageTextSize - 1;
      char translated[MessageTextSize];
      std::memcpy(translated, text, static_cast<size_t>(length));
      translated[length] = 0;
      // A found key with different conversions stops the search, so the English text is used
      // rather than any later line.
      if (!sameFormatSpecifiers(key, translated)) break;  // the English text is used
      std::memcpy(out, translated, static_cast<size_t>(length) + 1);
      return true;
    }
    line = lineEnd;
    while (line < end && isSeparator(*line)) ++line;
  }
  copyKey(key, out);
  return false;
}

// Compares the sequences of conversions, ignoring flags and width. "%s of %d" against "%d von %s"
// fails at "s" versus "d", while "%5d%%" against "%d %%" passes.
bool sameFormatSpecifiers(const char* english, const char* translated) {
  const char* a = nextConversion(english);
  const char* b = nextConversion(translated);
  for (;;) {
    char ta[8] = {}, tb[8] = {};
    // Literal percent signs ("%%") are passed over on both sides.
    while (*a == '%') {
      ++a;
      nextSpecifier(a, ta, sizeof(ta));
      if (ta[0] != 0) break;
      a = nextConversion(a);
    }
    while (*b == '%') {
      ++b;
      nextSpecifier(b, tb, sizeof(tb));
      if (tb[0] != 0) break;
      b = nextConversion(b);
    }
    if (std::strcmp(ta, tb) != 0) return false;
    if (ta[0] == 0) return true;  // both ended
    a = nextConversion(a);
    b = nextConversion(b);
  }
}

// The entry's text has the form "h*v": e.g. "120*110" scales by 120% and 110%. A value outside
// 25..400 leaves 100, as does a text with no '*'.
void dialogScale(const char* templateName, int* horizontal, int* vertical) {
  *horizontal = *vertical = 100;
  char text[MessageTextSize];
  if (!translateText("", text, templateName, TextDialog)) return;
  const char* star = std::strchr(text, '*');
  if (star == nullptr) return;
  auto number = [](const char* p) {
    int v = 0;
    for (; *p >= '0' && *p <= '9' && v < 10000; ++p) v = v * 10 + (*p - '0');
    return v;
  };
  int h = number(text), v = number(star + 1);
  if (h >= 25 && h <= 400) *horizontal = h;
  if (v >= 25 && v <= 400) *vertical = v;
}
