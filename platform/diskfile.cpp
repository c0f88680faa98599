/*
 * Wraps an OS handle in a DiskFile object and keeps a 256-slot table of every file currently open,
 * so that closeAllOpenFiles can close them all, and delete the ones still being created, on a
 * fatal exit. Operations report failures through the fault functions unless reportErrors is
 * cleared. Closing bumps a serial number, which PositionGuard checks so that it does not seek in a
 * file that was closed meanwhile. length() depends on that guard to put the position back after it
 * seeks to the end.
 */
#include "platform/diskfile.h"

#include "platform/faults.h"
#include "platform/filesys.h"
#include "platform/text.h"

namespace {

// A file opened while every slot is taken is not entered here, so closeAllOpenFiles will not reach
// it.
DiskFile* openFiles[OpenFileSlots];
// Nonzero only while closeAllOpenFiles runs. During that time, close() keeps a file's slot after a
// failed close, so the sweep can count it as not closed.
int closeAllPasses = 0;

void enterOpenFile(DiskFile* file) {
  for (auto& slot : openFiles)
    if (slot == nullptr) {
      slot = file;
      return;
    }
}

void leaveOpenFile(DiskFile* file) {
  for (auto& slot : openFiles)
    if (slot == file) {
      slot = nullptr;
      return;
    }
}

}  // namespace

// The OS is asked only once and the answer is kept. Zero means the platform is not in the NT
// family.
int isNtPlatform() {
  static int version = -1;
  if (version < 0) version = os::ntVersion();
  return version;
}

DiskFile::~DiskFile() {
  if (!isOpen()) {
    leaveOpenFile(this);
    return;
  }
  // A file made by create() that is still open at destruction is removed as well as closed.
  if (createdHere_)
    closeAndDelete();
  else
    close();
  leaveOpenFile(this);
}

void DiskFile::storeNames(const char* name, const wchar16* wideName) {
  if (wideName != nullptr)
    copyBounded(wideName_, wideName, MaxPathSize);
  else
    wideName_[0] = 0;
  // When no usable narrow name is given, it is made by converting the wide name, so name_ is
  // filled whenever a wide name exists.
  if (name != nullptr && *name != 0)
    copyBounded(name_, name, sizeof(name_));
  else if (wideName != nullptr)
    wideToAnsi(wideName, name_, sizeof(name_));
  else
    name_[0] = 0;
}

bool DiskFile::open(const char* name, const wchar16* wideName, bool forUpdate, bool shareWrite) {
  os::Handle h = os::openFile(name, wideName, forUpdate, shareWrite);
  // createdHere_ is cleared even when the open fails, so the destructor never deletes a file it
  // only tried to open.
  createdHere_ = false;
  if (h == os::InvalidHandle) return false;
  handle_ = h;
  storeNames(name, wideName);
  enterOpenFile(this);
  return true;
}

bool DiskFile::openReporting(const char* name, const wchar16* wideName) {
  if (open(name, wideName, false, false)) return true;
  reportFault(Fault::Open, name);
  return false;
}

bool DiskFile::create(const char* name, const wchar16* wideName) {
  os::Handle h = os::createFile(name, wideName);
  // Unlike open(), this sets the names and the created flag before checking the handle. A failed
  // create() therefore still leaves name_ available for the fault report.
  createdHere_ = true;
  storeNames(name, wideName);
  if (h == os::InvalidHandle) return false;
  handle_ = h;
  enterOpenFile(this);
  return true;
}

bool DiskFile::createReporting(const char* name, const wchar16* wideName) {
  if (create(name, wideName)) return true;
  reportFault(Fault::Create, name);
  return false;
}

bool DiskFile::close() {
  bool ok = true;
  if (isOpen()) {
    ok = os::closeFile(handle_);
    if (ok || closeAllPasses == 0) leaveOpenFile(this);
    handle_ = os::InvalidHandle;
    if (!ok && reportErrors) fatalFault(Fault::Close, name_);
  }
  // The serial is counted even when no file was open, so any PositionGuard made earlier skips its
  // restoring seek.
  ++closeSerial_;
  return ok;
}

bool DiskFile::closeAndDelete() {
  if (isOpen()) close();
  if (!deletable) return false;
  return removeFile(name_, wideName_);
}

int DiskFile::readRaw(void* buffer, int size) {
  if (size < 0) return -1;
  uint32_t done = 0;
  if (os::readFile(handle_, buffer, static_cast<uint32_t>(size), &done)) return static_cast<int>(done);
  // A large read that fails on a character device or pipe is tried once more at 20000 bytes. For
  // example, a failed 65536-byte read from a pipe returns at most 20000.
  if (isDevice() && size > 20000) return readRaw(buffer, 20000);
  return -1;
}

int DiskFile::read(void* buffer, int size) {
  int n = readRaw(buffer, size);
  if (n != -1 || !reportErrors) return n;
  fatalFault(Fault::Read, name_);
}

uint8_t DiskFile::readByte() {
  uint8_t b = 0;
  read(&b, 1);
  return b;
}

void DiskFile::write(const void* buffer, uint32_t size) {
  if (size == 0) return;
  for (;;) {
    uint32_t done = 0;
    if (os::writeFile(handle_, buffer, size, &done)) return;
    if (!reportErrors) return;
    if (!reportFault(Fault::RetryWrite, name_)) fatalFault(Fault::Write, name_);
    // After a partial write, the position goes back by the bytes already written, so the next pass
    // writes the whole buffer again from its start.
    if (done > 0 && done < size) seek(tell() - static_cast<int64_t>(done), SeekBegin);
  }
}

bool DiskFile::seekRaw(int64_t offset, int method) {
  if (!isOpen()) return true;
  // A negative relative offset is turned into an absolute one first. For example, offset -10 from
  // the end of a 100-byte file becomes 90 from the beginning.
  if (offset < 0 && method != SeekBegin) {
    offset += method == SeekCurrent ? tell() : length();
    method = SeekBegin;
  }
  return os::setFilePointer(handle_, offset, method, nullptr);
}

bool DiskFile::seek(int64_t offset, int method) {
  bool ok = seekRaw(offset, method);
  if (!ok && reportErrors) fatalFault(Fault::Seek, name_);
  return ok;
}

int64_t DiskFile::tell() {
  int64_t position = 0;
  if (os::setFilePointer(handle_, 0, SeekCurrent, &position)) return position;
  if (reportErrors) fatalFault(Fault::Seek, name_);
  return -1;
}

int64_t DiskFile::length() {
  PositionGuard guard(*this);
  seek(0, SeekEnd);
  return tell();
}

void DiskFile::preallocate(int64_t size) {
  // The end of the file is set at `size`, then the position returns to 0. If the first seek fails,
  // nothing changes.
  if (seekRaw(size, SeekBegin)) {
    truncate();
    seek(0, SeekBegin);
  }
}

bool DiskFile::truncate() { return os::setEndOfFile(handle_); }

void DiskFile::setTimes(const FileStamp* modified, const FileStamp* created, const FileStamp* accessed) {
  os::FileTime m, c, a;
  bool hasM = modified != nullptr && modified->toFileTime(&m);
  bool hasC = created != nullptr && created->toFileTime(&c);
  bool hasA = accessed != nullptr && accessed->toFileTime(&a);
  os::setFileTime(handle_, hasC ? &c : nullptr, hasA ? &a : nullptr, hasM ? &m : nullptr);
}

bool DiskFile::setAttributes(uint32_t attributes) { return applyAttributes(name_, wideName_, attributes); }

bool DiskFile::isDevice() const { return isOpen() && os::isCharDeviceOrPipe(handle_); }

bool closeAllOpenFiles() {
  ++closeAllPasses;
  bool result = true;
  for (auto& slot : openFiles) {
    DiskFile* file = slot;
    if (file == nullptr) continue;
    // Errors are turned off so that a failed close does not call fatalFault, which would run this
    // sweep again.
    file->reportErrors = false;
    bool ok = file->createdHere_ ? file->closeAndDelete() : file->close();
    if (ok)
      slot = nullptr;
    else
      result = false;
  }
  --closeAllPasses;
  return result;
}
