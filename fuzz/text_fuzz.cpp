// libFuzzer target for the module's text parsers: the message block
// (unescaping and lookup with the format-specifier rule), the HTML
// detection and conversions of the dialogs' texts, and zekpack's reader of
// translation sources. Nothing may read or write outside its buffers, and
// every result must fit the room its caller gives it.
//
// Input: one byte that chooses the part, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/translate.h"
#include "tools/zekpack/translation.h"
#include "ui/htmltext.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void messageBlockPart(const char* text, size_t size) {
  auto* data = new char[size + 1];
  std::memcpy(data, text, size);
  messageBlock.adopt(data, unescapeMessageBlock(data, static_cast<int>(size)));
  check(static_cast<int>(std::strlen(data)) <= messageBlock.size);
  // Keys from the block's own lines, and a few fixed ones.
  const char* keys[] = {"Close", "Extracting %s", "", "LTR", data};
  for (const char* key : keys) {
    char out[MessageTextSize];
    char bounded[MessageTextSize];
    std::snprintf(bounded, sizeof(bounded), "%s", key);
    bool found = translateText(bounded, out, nullptr, TextString);
    check(std::strlen(out) < MessageTextSize);
    if (found) check(sameFormatSpecifiers(bounded, out));
    translateText(bounded, out, "STARTDLG", TextDialog);
  }
  int h, v;
  dialogScale("STARTDLG", &h, &v);
  check(h >= 25 && h <= 400 && v >= 25 && v <= 400);
  messageBlock.release();
}

void htmlPart(const char* text, size_t size) {
  std::string s(text, size);
  s = s.c_str();  // up to the first zero
  isHtml(s.c_str());
  size_t room = documentRoom(s.size());
  auto* out = new char[room];
  check(plainToHtml(s.c_str(), out, room) < room);
  size_t at = 0;
  for (bool utf8 : {false, true}) {
    size_t n = browserDocument(s.c_str(), utf8, out, room, &at);
    check(n < room && std::strlen(out) == n);
    check(!utf8 || std::memcmp(out + at, "utf-8", 5) == 0);
  }
  delete[] out;
  char* plain = htmlToPlain(s.c_str());
  check(std::strlen(plain) <= s.size());
  delete[] plain;
  plain = textForControl(s.c_str());
  check(std::strlen(plain) <= 2 * s.size());
  delete[] plain;
}

void sourcePart(const char* text, size_t size) {
  zekpack::KnownTexts known = zekpack::stringTableTexts();
  known.dialogs["STARTDLG"] = {"Install", "Cancel"};
  zekpack::Translation t = zekpack::buildTranslation(std::string(text, size), known);
  if (!t.error.empty()) return;
  // The module's reader takes whatever zekpack writes.
  check(!t.block.empty() && t.block.back() == 0);
  messageBlockPart(reinterpret_cast<const char*>(t.block.data()), t.block.size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  switch (data[0] % 3) {
    case 0: messageBlockPart(text, size - 1); break;
    case 1: htmlPart(text, size - 1); break;
    default: sourcePart(text, size - 1); break;
  }
  return 0;
}
