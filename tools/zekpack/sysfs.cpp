/*
 * Wraps the system calls zekpack needs on Windows and POSIX behind one interface. statPath fills
 * FileFacts with Windows-style attributes and 100 ns times, converting POSIX stat times through
 * fromUnix. The UTF-8 path helpers feed displayPath, findOnPath and runProgram. Console helpers
 * write wide text when a stream is a Windows console and plain bytes otherwise. runProgram starts
 * a found program with empty input and its output in a log file, and writePrivateFile creates
 * owner-only files without ever reusing an existing one.
 */
#include "tools/zekpack/sysfs.h"

#include <cerrno>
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
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace zekpack {

namespace {

constexpr FileTime kUnixEpoch = 116444736000000000ull;  // 1970-01-01 as a FileTime

#ifndef _WIN32
// Converts POSIX seconds and nanoseconds to FileTime, or nullopt for a moment before 1601. For
// example, 1 s and 500 ns give 10000005 units, which is then offset by kUnixEpoch.
std::optional<FileTime> fromUnix(int64_t seconds, uint32_t nanoseconds) {
  int64_t units = seconds * 10000000 + nanoseconds / 100;
  // Times earlier than the FileTime origin would wrap around the unsigned type, so they are
  // reported as unknown instead.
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
  // Only "file not found" and "path not found" leave kind as Missing; any other failure, such as
  // access denied, is marked Other so that callers can tell "absent" apart from "unreadable".
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    DWORD e = GetLastError();
    facts.error = errorText(static_cast<int>(e));
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) facts.kind = FileFacts::Other;
    return facts;
  }
  // A zero FILETIME means the file system keeps no such time, so it becomes nullopt rather than
  // the 1601 origin.
  auto time = [](const FILETIME& t) -> std::optional<FileTime> {
    FileTime v = (static_cast<FileTime>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    if (v == 0) return std::nullopt;
    return v;
  };
  bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool device = (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
  facts.kind = folder ? FileFacts::Folder : device ? FileFacts::Other : FileFacts::File;
  facts.size = folder ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // 0x37 keeps exactly the read-only, hidden, system, folder and archive bits listed in FileFacts
  // and drops all the others.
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
    // Sockets, pipes and devices get an error text even though stat succeeded, so callers can
    // report why they were skipped.
    facts.kind = FileFacts::Other;
    facts.error = "not a regular file or folder";
  }
  // POSIX has no DOS attributes, so they are made up: folder or archive, plus read-only when the
  // owner may not write.
  facts.attributes = facts.kind == FileFacts::Folder ? 0x10u : 0x20u;
  if ((st.st_mode & S_IWUSR) == 0) facts.attributes |= 0x01u;
  facts.modified = fromUnix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
  facts.accessed = fromUnix(st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec));
#ifdef STATX_BTIME
  struct statx sx;
  // The creation time is read only where statx and its birth-time field are available, and it is
  // set only when the file system actually reported one.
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
  // On Windows the native string is UTF-16, so the conversion fails only on unpaired surrogates.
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
  // At each position this tries sequences of 4, 3, 2 and then 1 bytes that convert on their own
  // and copies the first one that does. A byte that starts no valid sequence becomes \xNN; for
  // example, a lone 0xFF becomes "\xFF" and the scan moves on by one byte.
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
  // A result equal to the buffer size means the name was cut, so an empty path is returned instead
  // of a truncated one.
  if (n == 0 || n >= 32768) return {};
  return fs::path(std::wstring(buffer, n));
#else
  std::error_code ec;
  // This reads the /proc link to the running executable and returns an empty path when it cannot
  // be read.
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
  // A real console is read as UTF-16 through ReadConsoleW, at most 4095 characters. Redirected
  // input falls through to the byte loop below.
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
    // An empty line still sets any (it read the newline), so nullopt is returned only when the
    // input was already at its end.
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
  // When the terminal size is unknown, COLUMNS is tried next; a width outside 20 to 1000 falls
  // back to 80.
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
  // For a console, the text is converted to UTF-16 so that non-ASCII output is shown correctly.
  // Invalid UTF-8 is widened byte by byte instead of being dropped.
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    std::u16string wide;
    if (!zekw::utf8ToUtf16(utf8, &wide)) wide.assign(utf8.begin(), utf8.end());
    // Anything still in the C stream's buffer is flushed first, so it appears before the text
    // written directly to the console.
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
  // The name buffer has room for MAX_PATH plus the ":" and ":$DATA" decoration around a stream
  // name.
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
  // Reads in 64 KiB chunks until a zero-byte read, which marks the end of the file. A failing
  // ReadFile ends the loop with ok false.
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
  // The first call only asks for the needed size; the second call fills the buffer of that size.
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
  // When the stream functions cannot be found, only the security descriptor is returned.
  if (first == nullptr || next == nullptr) return data;
  StreamFound found;
  HANDLE search = first(path.c_str(), 0, &found, 0);
  if (search == INVALID_HANDLE_VALUE) return data;
  do {
    std::wstring name = found.name;  // ":name:$DATA"
    const std::wstring type = L":$DATA";
    // The unnamed default stream "::$DATA" is exactly one character longer than ":$DATA" and so is
    // skipped. For ":notes:$DATA" (12 characters), bare becomes the 5 characters "notes".
    if (name.size() <= type.size() + 1 || name.compare(name.size() - type.size(), type.size(), type) != 0) continue;
    std::wstring bare = name.substr(1, name.size() - type.size() - 1);
    std::vector<uint8_t> content;
    if (!readWhole(path.wstring() + L":" + bare, &content)) {
      *error = "cannot read a stream of " + displayPath(path);
      // One unreadable stream is recorded in error, but the search goes on with the remaining
      // streams.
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

fs::path findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
#ifdef _WIN32
  const char separator = ';';
  const std::string file = name + ".exe";
#else
  const char separator = ':';
  const std::string& file = name;
#endif
  std::string folders = path;
  // The loop runs to at == size so that the last folder, which has no separator after it, is still
  // tried. Empty entries, as in "a::b", are skipped, and the first regular file that qualifies
  // wins.
  for (size_t at = 0; at <= folders.size();) {
    size_t end = folders.find(separator, at);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(at, end - at);
    at = end + 1;
    if (folder.empty()) continue;
    fs::path candidate = pathFromUtf8(folder) / pathFromUtf8(file);
    if (statPath(candidate).kind != FileFacts::File) continue;
#ifndef _WIN32
    if (access(candidate.c_str(), X_OK) != 0) continue;
#endif
    return candidate;
  }
  return {};
}

#ifdef _WIN32
namespace {

// One argument of a command line as the C runtime splits it again.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

int runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& log,
               std::string* error) {
  std::wstring line = quoteArgument(program.wstring());
  for (const std::string& a : args) line += L" " + quoteArgument(pathFromUtf8(a).wstring());
  // The log and NUL handles must be inheritable, and CreateProcessW is called with inheritance on,
  // so the child can use them as its standard handles.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    *error = errorText(static_cast<int>(GetLastError()));
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    return -1;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &startup, &process);
  DWORD code = 0;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    *error = errorText(static_cast<int>(GetLastError()));
  }
  CloseHandle(out);
  CloseHandle(in);
  // Once the process has started, its exit code is returned as it is, even a value above INT_MAX
  // cast to int; -1 means only that it could not be started.
  return started ? static_cast<int>(code) : -1;
}

bool writePrivateFile(const fs::path& path, const std::string& content, std::string* error) {
  // A new file takes the folder's inherited permissions.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = errorText(static_cast<int>(GetLastError()));
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size();
  if (!ok) *error = errorText(static_cast<int>(GetLastError()));
  CloseHandle(h);
  return ok;
}
#else
int runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& log,
               std::string* error) {
  std::vector<std::string> strings{program.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, descriptor 0 reads /dev/null, 1 writes the truncated log (created with mode
  // 0600), and 2 duplicates 1, so both output streams share one file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so program must be a full path, such as findOnPath returns.
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    *error = errorText(failed);
    return -1;
  }
  int status = 0;
  // waitpid is retried after a signal interrupts it; any other failure gives -1 with the error
  // text.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = errorText(errno);
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal reports 128 plus the signal number, the way shells do.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool writePrivateFile(const fs::path& path, const std::string& content, std::string* error) {
  // O_EXCL refuses an existing file or link, and mode 0600 limits access to the owner from the
  // moment of creation.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errorText(errno);
    return false;
  }
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  if (!ok) *error = errorText(errno);
  // A failed close also counts as a failure, but it does not replace the text of an earlier write
  // error.
  if (::close(fd) != 0 && ok) {
    *error = errorText(errno);
    ok = false;
  }
  return ok;
}
#endif

}  // namespace zekpack

