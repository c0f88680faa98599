// The one wrapper around an open file. Failures are reported to the error
// record unless reportErrors is cleared; a file made by create() that is
// still open when the object goes away is deleted.
#pragma once
#include "platform/os.h"
#include "platform/timestamp.h"

class DiskFile {
 public:
  DiskFile() = default;
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  bool open(const char* name, const wchar16* wideName, bool forUpdate = false, bool shareWrite = false);
  bool openReporting(const char* name, const wchar16* wideName);
  bool create(const char* name, const wchar16* wideName);
  bool createReporting(const char* name, const wchar16* wideName);
  bool close();
  bool closeAndDelete();
  int read(void* buffer, int size);
  int readRaw(void* buffer, int size);
  uint8_t readByte();
  void write(const void* buffer, uint32_t size);
  bool seek(int64_t offset, int method);
  bool seekRaw(int64_t offset, int method);
  int64_t tell();
  int64_t length();
  void preallocate(int64_t size);
  bool truncate();
  void setTimes(const FileStamp* modified, const FileStamp* created, const FileStamp* accessed);
  // Puts back times as the system gave them (a file search's raw times).
  void setRawTimes(os::FileTime created, os::FileTime accessed, os::FileTime modified) {
    os::setFileTime(handle_, &created, &accessed, &modified);
  }
  bool setAttributes(uint32_t attributes);
  bool isDevice() const;

  bool isOpen() const { return handle_ != os::InvalidHandle; }
  // Whether the name leads to this open file.
  bool isSameFileAs(const char* name, const wchar16* wideName) const {
    return isOpen() && os::isSameFile(handle_, name, wideName);
  }
  const char* name() const { return name_; }
  const wchar16* wideName() const { return wideName_; }
  uint32_t closeSerial() const { return closeSerial_; }
  bool createdHere() const { return createdHere_; }

  bool deletable = true;
  bool reportErrors = true;

 private:
  friend bool closeAllOpenFiles();
  void storeNames(const char* name, const wchar16* wideName);

  os::Handle handle_ = os::InvalidHandle;
  bool createdHere_ = false;
  char name_[MaxPathSize] = {};
  wchar16 wideName_[MaxPathSize] = {};
  uint32_t closeSerial_ = 0;
};

// Restores a file's position when it goes out of scope, unless the file was
// closed in the meantime.
class PositionGuard {
 public:
  explicit PositionGuard(DiskFile& file)
      : file_(file), position_(file.tell()), serial_(file.closeSerial()) {}
  ~PositionGuard() {
    if (file_.closeSerial() == serial_) file_.seek(position_, SeekBegin);
  }
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

 private:
  DiskFile& file_;
  int64_t position_;
  uint32_t serial_;
};

// Closes every open file, deleting those being created; used by the fatal exit.
bool closeAllOpenFiles();

// Number of slots in the open-file table.
constexpr int OpenFileSlots = 256;

// Major version of the NT family, 0 otherwise; decides wide or narrow calls.
int isNtPlatform();
