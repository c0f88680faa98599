// The HTML view of the start and license dialogs: the system's web browser
// control ("Shell.Explorer") in a child window laid over the dialog's text
// control. When the browser cannot be used the view goes away and the
// control shows the text as plain text.
#pragma once
#include <windows.h>

struct IWebBrowser2;
class BrowserSite;

class HtmlView {
 public:
  HtmlView() = default;
  ~HtmlView() { release(); }
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  // Shows text (ANSI, HTML or plain) over control; falls back to the
  // control itself.
  void show(HINSTANCE instance, HWND control, const char* text);
  // Removes the view's window (and the browser with it).
  void destroy();
  // Ends the view's use of OLE (at the end of the run).
  void release();

  // Window procedure's parts.
  void onCreate(HWND window);
  void onSize(int width, int height);
  void onDestroy();

  HINSTANCE instance = nullptr;
  HWND window = nullptr;
  BrowserSite* site = nullptr;
  IWebBrowser2* browser = nullptr;
  const char* text = nullptr;
  bool oleInitialized = false;
  bool loaded = false;

 private:
  bool loadText(const char* shown);
};
