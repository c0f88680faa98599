#include "tools/zekpack/sysfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "pack/writer.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zekpack {

namespace {

constexpr FileTime kUnixEpoch = 116444736000000000ull;  // 1970-01-01 as a FileTime

#ifndef _WIN32
std::optional<FileTime> fromUnix(int64_t seconds, uint32_t nanoseconds) {
  int64_t units = seconds * 10000000 + nanoseconds / 100;
  if (units < -static_cast<int64_t>(kUnixEpoch)) return std::nullopt;
  return static_cast<FileTime>(units + static_cast<int64_t>(kUnixEpoch));
}
#endif

}  // namespace

std::string errorText(int code) { return std::system_category().message(code); }

FileFacts statPath(const fs::path& path) {
  FileFacts facts;
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    DWORD e = GetLastError();
    facts.error = errorText(static_cast<int>(e));
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) facts.kind = FileFacts::Other;
    return facts;
  }
  auto time = [](const FILETIME& t) -> std::optional<FileTime> {
    FileTime v = (static_cast<FileTime>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    if (v == 0) return std::nullopt;
    return v;
  };
  bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool device = (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
  facts.kind = folder ? FileFacts::Folder : device ? FileFacts::Other : FileFacts::File;
  facts.size = folder ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  facts.attributes = data.dwFileAttributes & 0x37;
  facts.modified = time(data.ftLastWriteTime);
  facts.created = time(data.ftCreationTime);
  facts.accessed = time(data.ftLastAccessTime);
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    facts.error = errorText(e);
    if (e != ENOENT && e != ENOTDIR) facts.kind = FileFacts::Other;
    return facts;
  }
  if (S_ISDIR(st.st_mode)) {
    facts.kind = FileFacts::Folder;
  } else if (S_ISREG(st.st_mode)) {
    facts.kind = FileFacts::File;
    facts.size = static_cast<uint64_t>(st.st_size);
  } else {
    facts.kind = FileFacts::Other;
    facts.error = "not a regular file or folder";
  }
  facts.attributes = facts.kind == FileFacts::Folder ? 0x10u : 0x20u;
  if ((st.st_mode & S_IWUSR) == 0) facts.attributes |= 0x01u;
  facts.modified = fromUnix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
  facts.accessed = fromUnix(st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec));
#ifdef STATX_BTIME
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0)
    facts.created = fromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
#endif
#endif
  return facts;
}

fs::path pathFromUtf8(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

bool pathToUtf8(const fs::path& path, std::string* out) {
#ifdef _WIN32
  std::u16string wide(reinterpret_cast<const char16_t*>(path.native().c_str()), path.native().size());
  return zekw::utf16ToUtf8(wide, out);
#else
  *out = path.native();
  std::u16string check;
  return zekw::utf8ToUtf16(*out, &check);
#endif
}

std::string displayPath(const fs::path& path) {
  std::string text;
  if (pathToUtf8(path, &text)) return text;
  // Invalid bytes shown as \xNN.
  std::string out;
  const std::string raw = path.string();
  for (size_t i = 0; i < raw.size();) {
    size_t len = 1;
    std::u16string unit;
    for (size_t l = 4; l >= 1; --l) {
      if (i + l <= raw.size() && zekw::utf8ToUtf16(raw.substr(i, l), &unit)) {
        len = l;
        break;
      }
      if (l == 1) len = 0;
    }
    if (len == 0) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned char>(raw[i]));
      out += hex;
      ++i;
    } else {
      out += raw.substr(i, len);
      i += len;
    }
  }
  return out;
}

fs::path selfPath() {
#ifdef _WIN32
  wchar_t buffer[32768];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  if (n == 0 || n >= 32768) return {};
  return fs::path(std::wstring(buffer, n));
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
#endif
}

bool stdinIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

bool stdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

std::optional<std::string> readInputLine() {
  std::string line;
#ifdef _WIN32
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
    std::vector<wchar_t> buffer(4096);
    DWORD got = 0;
    if (!ReadConsoleW(in, buffer.data(), static_cast<DWORD>(buffer.size() - 1), &got, nullptr) || got == 0)
      return std::nullopt;
    std::u16string wide(reinterpret_cast<const char16_t*>(buffer.data()), got);
    zekw::utf16ToUtf8(wide, &line);
  } else
#endif
  {
    int c;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
      any = true;
      if (c == '\n') break;
      line += static_cast<char>(c);
    }
    if (!any) return std::nullopt;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

bool stderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

size_t terminalColumns() {
  long columns = 0;
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    columns = info.srWindow.Right - info.srWindow.Left + 1;
#else
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) columns = size.ws_col;
#endif
  if (columns <= 0) {
    const char* env = std::getenv("COLUMNS");
    columns = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
  }
  return columns >= 20 && columns <= 1000 ? static_cast<size_t>(columns) : 80;
}

namespace {

void writeTo(FILE* stream, const std::string& utf8) {
#ifdef _WIN32
  HANDLE h = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode;
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    std::u16string wide;
    if (!zekw::utf8ToUtf16(utf8, &wide)) wide.assign(utf8.begin(), utf8.end());
    std::fflush(stream);
    DWORD done;
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
    return;
  }
#endif
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace

void writeOut(const std::string& utf8) { writeTo(stdout, utf8); }
void writeErr(const std::string& utf8) { writeTo(stderr, utf8); }

#ifdef _WIN32
namespace {

// The stream search exists from Windows Vista on: looked up, not linked.
struct StreamFound {
  LARGE_INTEGER size;
  WCHAR name[MAX_PATH + 36];
};
using FindFirstStream = HANDLE(WINAPI*)(LPCWSTR, int, void*, DWORD);
using FindNextStream = BOOL(WINAPI*)(HANDLE, void*);

bool readWhole(const std::wstring& name, std::vector<uint8_t>* out) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out->clear();
  uint8_t buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buffer, sizeof(buffer), &got, nullptr) != 0) && got > 0)
    out->insert(out->end(), buffer, buffer + got);
  CloseHandle(h);
  return ok;
}

}  // namespace

bool hasOwnNtfsData() { return true; }

OwnNtfsData readOwnNtfsData(const fs::path& path, std::string* error) {
  OwnNtfsData data;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD need = 0;
  GetFileSecurityW(path.c_str(), what, nullptr, 0, &need);
  if (need > 0) {
    data.security.resize(need);
    if (!GetFileSecurityW(path.c_str(), what, data.security.data(), need, &need)) {
      *error = "cannot read the security of " + displayPath(path) + ": " + errorText(static_cast<int>(GetLastError()));
      data.security.clear();
    }
  }
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto first = reinterpret_cast<FindFirstStream>(
      reinterpret_cast<void*>(kernel != nullptr ? GetProcAddress(kernel, "FindFirstStreamW") : nullptr));
  auto next = reinterpret_cast<FindNextStream>(
      reinterpret_cast<void*>(kernel != nullptr ? GetProcAddress(kernel, "FindNextStreamW") : nullptr));
  if (first == nullptr || next == nullptr) return data;
  StreamFound found;
  HANDLE search = first(path.c_str(), 0, &found, 0);
  if (search == INVALID_HANDLE_VALUE) return data;
  do {
    std::wstring name = found.name;  // ":name:$DATA"
    const std::wstring type = L":$DATA";
    if (name.size() <= type.size() + 1 || name.compare(name.size() - type.size(), type.size(), type) != 0) continue;
    std::wstring bare = name.substr(1, name.size() - type.size() - 1);
    std::vector<uint8_t> content;
    if (!readWhole(path.wstring() + L":" + bare, &content)) {
      *error = "cannot read a stream of " + displayPath(path);
      continue;
    }
    std::string utf8;
    zekw::utf16ToUtf8(std::u16string(bare.begin(), bare.end()), &utf8);
    data.streams.emplace_back(utf8, std::move(content));
  } while (next(search, &found));
  FindClose(search);
  return data;
}
#else
bool hasOwnNtfsData() { return false; }
OwnNtfsData readOwnNtfsData(const fs::path&, std::string*) { return {}; }
#endif

}  // namespace zekpack

