// Translated texts: the optional message block that a translated module
// carries in its own file, before the archive. After unescaping, the block
// is a list of lines separated by 0x0C:
//
//   ***messages**
//   1a2b3c4d="Schließen"
//
// Each entry is eight lowercase hexadecimal digits (the CRC-32 of the key
// string), "=", and the text in double quotes. Key strings: "s" and the
// English text of the string table; "$", the dialog's template name and the
// English title or control text; "$" and the template name alone for the
// dialog's scale ("120*100": horizontal and vertical percentages); "$LTRLTR"
// with the text "RTL" for right-to-left layout.
#pragma once
#include "platform/types.h"

struct MessageBlock {
  char* data = nullptr;  // unescaped, zero-terminated; null when there is no block
  int size = 0;
  bool rtl = false;      // right-to-left layout

  // Takes data (allocated with new[], zero-terminated at size).
  void adopt(char* text, int length);
  void release();
};

extern MessageBlock messageBlock;

enum TextKind : int { TextString = 0, TextDialog = 1 };

// The largest block that is read, and its marker ("***messages**", built
// at run time so that the module never holds it itself).
constexpr int MessageBlockMax = 65536;
constexpr int MessageBlockMarkerSize = 13;
void buildMessageBlockMarker(uint8_t out[MessageBlockMarkerSize]);

// Undoes the escapes of the block in place (\n \r \t \" \\; a backslash
// before anything else stays) and turns every CR and LF byte into the line
// separator 0x0C. Returns the new length; the text is terminated there.
int unescapeMessageBlock(char* data, int length);

// CRC-32 of the key string: the kind's prefix ("s" or "$"), extra (may be
// null), then the text.
uint32_t messageKey(int kind, const char* extra, const char* text);

// The translation of key into out (MessageTextSize bytes): true when the
// block has one. Otherwise, and when the translation's format specifiers
// differ from the key's, out holds the key itself (cut to fit).
bool translateText(const char* key, char* out, const char* extra, int kind);

// True when both texts have the same format specifiers in the same order
// (sizes and types; flags, widths and precisions may differ), so that a
// translation never asks the formatter for an argument the caller does not
// pass.
bool sameFormatSpecifiers(const char* english, const char* translated);

// The scale of a dialog from its entry: "H*V" in percent; 100 and 100
// without an entry. Values outside 25..400 count as 100.
void dialogScale(const char* templateName, int* horizontal, int* vertical);
