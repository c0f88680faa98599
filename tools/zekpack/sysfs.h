// What zekpack asks of the system beyond the standard library: file facts
// (times to 100 ns, attributes), UTF-8 paths, its own location, the console.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zekpack {

namespace fs = std::filesystem;

// 100-nanosecond intervals since 1601-01-01 UTC.
using FileTime = uint64_t;

struct FileFacts {
  enum Kind { Missing, File, Folder, Other } kind = Missing;
  uint64_t size = 0;
  uint32_t attributes = 0;  // DOS/Windows form: 0x01 read-only, 0x02 hidden, 0x04 system, 0x10 folder, 0x20 archive
  std::optional<FileTime> modified, created, accessed;
  std::string error;  // why the facts could not be read
};

// Follows links. On Linux the write bit of the owner gives read-only.
FileFacts statPath(const fs::path& path);

// Paths from and to UTF-8. pathToUtf8 fails (false) on a name that is not
// valid UTF-8 (possible on Linux).
fs::path pathFromUtf8(const std::string& utf8);
bool pathToUtf8(const fs::path& path, std::string* out);
// For messages: the path as UTF-8, invalid bytes replaced.
std::string displayPath(const fs::path& path);

// The running program's own file.
fs::path selfPath();

// Console output in UTF-8 (wide console output on Windows).
bool stdinIsTerminal();
bool stdoutIsTerminal();
bool stderrIsTerminal();
// One line typed on the standard input (UTF-8, without the line end);
// nothing at the end of the input.
std::optional<std::string> readInputLine();
// The width of the terminal on the standard error (80 when unknown).
size_t terminalColumns();
void writeOut(const std::string& utf8);
void writeErr(const std::string& utf8);

// Other programs. findOnPath looks for NAME (NAME.exe on Windows) in the
// folders of PATH; empty when it is in none. runProgram runs it with the
// arguments as they are (no shell, no quoting for one), the standard input
// empty and both output streams into the file log; it returns the exit
// code, or -1 with error set when the program could not be started.
fs::path findOnPath(const std::string& name);
int runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& log,
               std::string* error);

// Makes a new file (never an existing one) that only its owner may read
// and writes content to it; false with error set on failure.
bool writePrivateFile(const fs::path& path, const std::string& content, std::string* error);

// A system error number as text.
std::string errorText(int code);

// A file's own NTFS data: its security descriptor (self-relative) and its
// alternate data streams (names without the colons and the stream type).
// Empty where the system has none (on Linux always).
struct OwnNtfsData {
  std::vector<uint8_t> security;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
};
OwnNtfsData readOwnNtfsData(const fs::path& path, std::string* error);
// Whether this system keeps NTFS data that readOwnNtfsData can read.
bool hasOwnNtfsData();

}  // namespace zekpack
