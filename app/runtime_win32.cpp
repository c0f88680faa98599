// Small replacements for the C++ runtime pieces that would otherwise pull
// the exception machinery into the module: allocation comes from the
// process heap and a failure is the fatal "Not enough memory".
#include <windows.h>

#include <cstddef>
#include <new>

#include "platform/faults.h"

void* operator new(std::size_t size) {
  void* p = HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
  if (p == nullptr) fatalOutOfMemory();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
}
void operator delete(void* p) noexcept {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

extern "C" void __cxa_pure_virtual() { ExitProcess(2); }
