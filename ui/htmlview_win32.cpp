#include "ui/htmlview_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <exdisp.h>
#include <ole2.h>

#include <cstring>

#include "platform/diskfile.h"
#include "ui/browsersite_win32.h"
#include "ui/htmltext.h"

namespace {

const char kClassName[] = "ZekHtmlClassName";

LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (view != nullptr) {
    if (message == WM_CREATE) view->onCreate(window);
    if (message == WM_SIZE) view->onSize(LOWORD(lParam), HIWORD(lParam));
    if (message == WM_DESTROY) view->onDestroy();
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void registerViewClass(HINSTANCE instance) {
  WNDCLASSA c;
  std::memset(&c, 0, sizeof(c));
  c.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  c.lpfnWndProc = viewProc;
  c.hInstance = instance;
  c.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  c.lpszClassName = kClassName;
  RegisterClassA(&c);  // fails harmlessly when the class exists
}

// Whether the browser takes UTF-8: not on the first releases of the
// Windows 95 family.
bool browserTakesUtf8() {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(&info)) return true;
  return !(info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && LOWORD(info.dwBuildNumber) < 1998);
}

// The document as a global memory block for a stream: UTF-8 with a byte
// order mark, or ANSI with the charset declaration spoiled when the
// conversion fails. Null when there is no memory.
HGLOBAL documentBlock(const char* text) {
  size_t room = documentRoom(std::strlen(text));
  auto* document = new char[room];
  size_t charsetAt = 0;
  bool utf8 = browserTakesUtf8();
  int length = static_cast<int>(browserDocument(text, utf8, document, room, &charsetAt));
  // UTF-8 takes at most 3 bytes for a character, after its byte order mark.
  int size = 3 * length + 4;
  HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(size));
  auto* out = static_cast<char*>(block);
  if (out != nullptr) {
    auto* wide = utf8 ? new wchar_t[static_cast<size_t>(length) + 1] : nullptr;
    int units = utf8 ? MultiByteToWideChar(CP_ACP, 0, document, length, wide, length + 1) : 0;
    if (units > 0 && WideCharToMultiByte(CP_UTF8, 0, wide, units, out + 3, size - 4, nullptr, nullptr) > 0) {
      out[0] = static_cast<char>(0xEF), out[1] = static_cast<char>(0xBB), out[2] = static_cast<char>(0xBF);
    } else {
      if (utf8) document[charsetAt] = '_';  // not UTF-8 after all
      std::memcpy(out, document, static_cast<size_t>(length));
    }
    delete[] wide;
  }
  delete[] document;
  return block;
}

// Waits (handling messages) up to 10 s for the browser's document and
// loads the stream into it.
bool loadStream(IWebBrowser2* browser, IStream* stream) {
  IDispatch* document = nullptr;
  DWORD start = GetTickCount();
  while (FAILED(browser->get_Document(&document)) || document == nullptr) {
    document = nullptr;
    if (GetTickCount() - start > 10000) return false;
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
      if (GetMessageA(&message, nullptr, 0, 0) <= 0) return false;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      Sleep(10);
    }
  }
  bool ok = false;
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    ok = SUCCEEDED(persist->InitNew()) && SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return ok;
}

}  // namespace

void HtmlView::show(HINSTANCE module, HWND control, const char* shown) {
  if (control == nullptr || shown == nullptr) return;
  if (!oleInitialized) {
    OleInitialize(nullptr);
    InitCommonControls();
    oleInitialized = true;
  }
  loaded = false;
  ShowWindow(control, SW_HIDE);
  registerViewClass(module);
  instance = module;
  text = shown;
  RECT r;
  GetWindowRect(control, &r);
  HWND parent = GetParent(control);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  destroy();
  window = CreateWindowExA(0, kClassName, "", WS_CHILD, r.left + 1, r.top, r.right - r.left - 2, r.bottom - r.top,
                           parent, nullptr, module, this);
  if (loaded) {
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    return;
  }

  // The dialog's own control shows the text, with nothing selected and the
  // caret at the top (the dialog selects a focused edit control's whole
  // text once it is shown: the posted selection comes after that).
  destroy();
  ShowWindow(control, SW_SHOW);
  if (char* plain = textForControl(shown)) {
    SetWindowTextA(control, plain);
    delete[] plain;
  }
  SendMessageA(control, EM_SETSEL, 0, 0);
  PostMessageA(control, EM_SETSEL, 0, 0);
  PostMessageA(control, EM_SCROLLCARET, 0, 0);
}

void HtmlView::destroy() {
  if (window != nullptr) DestroyWindow(window);
  window = nullptr;
}

void HtmlView::release() {
  destroy();
  if (oleInitialized) OleUninitialize();
  oleInitialized = false;
}

void HtmlView::onCreate(HWND created) {
  int nt = isNtPlatform();
  if (nt != 0 && nt < 5) return;  // NT 4.0 and older: the plain-text fallback
  // Without the HTML engine the browser would never bring a document (the
  // wait for it takes 10 s): the fallback follows at once.
  HMODULE engine = LoadLibraryA("mshtml.dll");
  if (engine == nullptr) return;
  FreeLibrary(engine);
  window = created;
  site = new BrowserSite(created);
  CLSID browserClass;
  if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(L"Shell.Explorer"), &browserClass))) return;
  if (FAILED(CoCreateInstance(browserClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&site->browserObject))) ||
      site->browserObject == nullptr) {
    site->browserObject = nullptr;
    return;
  }
  IOleObject* object = nullptr;
  if (FAILED(site->browserObject->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) return;
  object->SetClientSite(static_cast<IOleClientSite*>(site));
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(site->browserObject->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    persist->InitNew();
    persist->Release();
  }
  auto* client = static_cast<IOleClientSite*>(site);
  object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, client, 0, created, &site->positionRect);
  object->DoVerb(OLEIVERB_SHOW, nullptr, client, 0, created, &site->positionRect);
  object->DoVerb(OLEIVERB_UIACTIVATE, nullptr, client, 0, created, &site->positionRect);
  object->Release();
  if (SUCCEEDED(site->browserObject->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))))
    browser->put_Offline(VARIANT_TRUE);
  else
    browser = nullptr;
  loaded = loadText(text);
}

void HtmlView::onSize(int width, int height) {
  if (site == nullptr) return;
  site->positionRect = {0, 0, width, height};
  if (site->browserObject == nullptr) return;
  IOleInPlaceObject* inPlace = nullptr;
  if (SUCCEEDED(site->browserObject->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
    inPlace->SetObjectRects(&site->positionRect, &site->positionRect);
    inPlace->Release();
  }
}

void HtmlView::onDestroy() {
  window = nullptr;
  releaseInterface(browser);
  if (site != nullptr) {
    site->close();
    site->Release();
    site = nullptr;
  }
}

bool HtmlView::loadText(const char* shown) {
  if (browser == nullptr || shown == nullptr) return false;
  // A string of the system's string type, laid out as it lays them out
  // (its length in bytes before the text): the module needs no allocator
  // library for this one constant.
  static const struct {
    DWORD bytes;
    wchar_t text[12];
  } kBlank = {22, L"about:blank"};
  if (FAILED(browser->Navigate(const_cast<BSTR>(kBlank.text), nullptr, nullptr, nullptr, nullptr))) return false;
  HGLOBAL block = documentBlock(shown);
  if (block == nullptr) return false;
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return false;
  }
  bool ok = loadStream(browser, stream);
  stream->Release();
  return ok;
}
