// The browser control's container (Windows builds only): the interfaces
// it gives, and the ambient property that keeps scripts, Java, ActiveX,
// frames and downloads out of texts from the archive.
#include <gtest/gtest.h>

#include <utility>

#include <olectl.h>

#include "ui/browsersite_win32.h"

namespace {

HWND newWindow() {
  // A message-only window: there may be no display.
  return CreateWindowExA(0, "STATIC", "", 0, 0, 0, 200, 100, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(BrowserSite, GivesItsFourInterfacesAndCountsReferences) {
  HWND window = newWindow();
  // The site starts with one reference, which is dropped by the last Release below.
  auto* site = new BrowserSite(window);
  auto* client = static_cast<IOleClientSite*>(site);
  void* out = nullptr;
  // IUnknown is answered with the IOleClientSite pointer itself.
  ASSERT_EQ(client->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(client));
  struct Case {
    const IID& iid;
    void* expected;
  } cases[] = {
      {IID_IOleClientSite, static_cast<IOleClientSite*>(site)},
      {IID_IOleInPlaceSite, static_cast<IOleInPlaceSite*>(site)},
      {IID_IOleInPlaceFrame, static_cast<IOleInPlaceFrame*>(site)},
      {IID_IDispatch, static_cast<IDispatch*>(site)},
  };
  for (const Case& c : cases) {
    out = nullptr;
    EXPECT_EQ(client->QueryInterface(c.iid, &out), S_OK);
    EXPECT_EQ(out, c.expected);
  }
  EXPECT_EQ(site->refCount, 6u);  // 1 at creation, 5 given out
  // out is preset to a non-null value, so the test sees it cleared on failure.
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(client->QueryInterface(IID_IStream, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // A null out pointer is refused with E_POINTER.
  EXPECT_EQ(client->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // These calls drop the five references the queries gave out; the creation reference remains.
  for (int i = 0; i < 5; ++i) client->Release();
  EXPECT_EQ(site->refCount, 1u);

  HWND got = nullptr;
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(site)->GetWindow(&got), S_OK);
  EXPECT_EQ(got, window);
  IOleInPlaceFrame* frame = nullptr;
  // document is preset to non-null, so the test sees GetWindowContext set it to null.
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position, clip;
  OLEINPLACEFRAMEINFO info = {};
  ASSERT_EQ(site->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(site));
  EXPECT_EQ(document, nullptr);
  RECT area;
  GetClientRect(window, &area);
  EXPECT_GT(area.right, 0);
  // The position rectangle spans the window's client area.
  EXPECT_EQ((std::pair{position.right, position.bottom}), (std::pair{area.right, area.bottom}));
  EXPECT_EQ((std::pair{clip.left, clip.bottom}), (std::pair{0L, area.bottom}));
  EXPECT_EQ(info.cb, 20u);
  EXPECT_EQ(info.hwndFrame, window);
  // This drops the frame reference that GetWindowContext gave out.
  frame->Release();
  DestroyWindow(window);
  // Once the window is destroyed, GetWindow answers S_FALSE.
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(site)->GetWindow(&got), S_FALSE);
  EXPECT_EQ(client->Release(), 0u);
}

TEST(BrowserSite, AmbientDownloadControlKeepsActiveContentOut) {
  // No window is needed to read the ambient property.
  auto* site = new BrowserSite(nullptr);
  IDispatch* dispatch = site;
  VARIANT result;
  result.vt = VT_EMPTY;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ASSERT_EQ(dispatch->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                             nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_I4);
  LONG flags = result.lVal;
  // Every blocking flag must be set.
  for (LONG off : {DLCTL_NO_SCRIPTS, DLCTL_NO_JAVA, DLCTL_NO_RUNACTIVEXCTLS, DLCTL_NO_DLACTIVEXCTLS,
                   DLCTL_NO_FRAMEDOWNLOAD, DLCTL_NOFRAMES, DLCTL_NO_BEHAVIORS, DLCTL_FORCEOFFLINE})
    EXPECT_EQ(flags & off, off) << std::hex << off;
  // The flags that fetch images, video or sound, or that only download, must be clear.
  for (LONG on : {DLCTL_DLIMAGES, DLCTL_VIDEOS, DLCTL_BGSOUNDS, DLCTL_DOWNLOADONLY})
    EXPECT_EQ(flags & on, 0) << std::hex << on;
  // Any other ambient property is refused.
  EXPECT_EQ(dispatch->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                             nullptr),
            DISP_E_MEMBERNOTFOUND);
  LPOLESTR name = const_cast<LPOLESTR>(L"anything");
  DISPID id = 0;
  // No names are known, and the id is set to DISPID_UNKNOWN.
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  site->Release();
}
