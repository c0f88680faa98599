#include "tools/zekpack/sign.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "archive/signature.h"
#include "tools/zekpack/tool.h"

namespace zekpack {

namespace {

const char* const kTool = "osslsigncode";

std::string quoted(const fs::path& p) { return "'" + printable(displayPath(p)) + "'"; }

// A path as an argument of runProgram: UTF-8, or the bytes of a Linux name
// that is not UTF-8.
std::string argument(const fs::path& p) {
  std::string utf8;
  return pathToUtf8(p, &utf8) ? utf8 : p.string();
}

fs::path findTool() {
  fs::path tool = findOnPath(kTool);
  if (tool.empty())
    throw ToolError(ToolSigning, std::string("signing needs osslsigncode on PATH (the Debian package osslsigncode: "
                                             "apt install osslsigncode)"));
  return tool;
}

// A name next to base that is not taken: base + suffix + a random number.
fs::path freshName(const fs::path& base, const std::string& suffix) {
  std::random_device random;
  for (;;) {
    fs::path candidate = base;
    candidate += suffix + std::to_string(random() % 1000000);
    if (statPath(candidate).kind == FileFacts::Missing) return candidate;
  }
}

// Removes a file when it goes out of scope, unless kept.
struct Scratch {
  fs::path path;
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

// osslsigncode's output, indented, for a message: every line but its
// closing "Failed", or with onlyErrors the lines that say what failed (a
// verification prints the whole signature).
std::string reasons(const fs::path& log, bool onlyErrors) {
  std::ifstream in(log, std::ios::binary);
  std::string line, out;
  for (int lines = 0; std::getline(in, line) && lines < 20;) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // OpenSSL's error queue ("4090...:error:1E08010C:DECODER routines:...")
    // repeats what the lines before it say, for a developer.
    if (line.empty() || lower == "failed" || lower.find(":error:") != std::string::npos) continue;
    bool error = lower.find("error") != std::string::npos || lower.find("fail") != std::string::npos ||
                 lower.find("mismatch") != std::string::npos;
    if (onlyErrors && !error) continue;
    out += "\n  " + printable(line);
    ++lines;
  }
  return out;
}

// Whether two files hold the same bytes from offset from up to end.
bool sameBytes(const fs::path& a, const fs::path& b, uint64_t from, uint64_t end) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (from >= end) return true;
  x.seekg(static_cast<std::streamoff>(from));
  y.seekg(static_cast<std::streamoff>(from));
  std::vector<char> bx(1 << 16), by(1 << 16);
  for (uint64_t left = end - from; left > 0;) {
    std::streamsize n = static_cast<std::streamsize>(left < bx.size() ? left : bx.size());
    if (!x.read(bx.data(), n) || !y.read(by.data(), n) || std::memcmp(bx.data(), by.data(), static_cast<size_t>(n)) != 0)
      return false;
    left -= static_cast<uint64_t>(n);
  }
  return true;
}

uint64_t fileSize(const fs::path& p) {
  std::error_code ec;
  uint64_t size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

}  // namespace

void checkSignOptions(const SignOptions& o) {
  if (!o.requested()) {
    if (!o.key.empty() || o.passFile || o.timestamp || o.name || o.url)
      throw ToolError(ToolUsage, "the --sign- options need --sign-cert CERT (and --sign-key KEY unless CERT is PKCS#12)");
    return;
  }
  for (const std::string* file : {&o.cert, &o.key, o.passFile ? &*o.passFile : nullptr}) {
    if (file == nullptr || file->empty()) continue;
    FileFacts facts = statPath(pathFromUtf8(*file));
    if (facts.kind != FileFacts::File)
      throw ToolError(ToolFailed, "cannot read " + quoted(pathFromUtf8(*file)) +
                                      (facts.error.empty() ? ": not a file" : ": " + facts.error));
  }
  findTool();
}

void signInPlace(const SignOptions& o, const fs::path& file, const std::string& shown) {
  fs::path tool = findTool();
  // Where the data to sign ends: a signature there already is replaced.
  SignatureInfo before = readSignatureInfo(file);
  uint64_t dataEnd = before.isSigned ? before.offset : fileSize(file);
  std::vector<std::string> args{"sign"};
  if (o.key.empty()) {
    args.insert(args.end(), {"-pkcs12", o.cert});
  } else {
    args.insert(args.end(), {"-certs", o.cert, "-key", o.key});
  }
  Scratch pass;
  if (o.passFile) {
    // The password never goes on a command line: osslsigncode reads it from
    // a file of the owner's alone, holding the first line of the given one
    // (as --password-file reads it).
    std::ifstream in(pathFromUtf8(*o.passFile), std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
      throw ToolError(ToolFailed, "cannot read the password file " + quoted(pathFromUtf8(*o.passFile)));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = file.parent_path();
    fs::path name = freshName(folder / "zekpack-sign", ".");
    std::string error;
    bool written = writePrivateFile(name, line, &error);
    for (char& c : line) *static_cast<volatile char*>(&c) = 0;
    if (!written) throw ToolError(ToolSigning, "cannot write a private file for the key's password: " + error);
    pass.path = name;
    args.insert(args.end(), {"-readpass", argument(name)});
  }
  if (o.name) args.insert(args.end(), {"-n", *o.name});
  if (o.url) args.insert(args.end(), {"-i", *o.url});
  if (o.timestamp) args.insert(args.end(), {"-t", *o.timestamp});
  Scratch signedFile{freshName(file, ".signing")};
  Scratch log{freshName(file, ".signlog")};
  args.insert(args.end(), {"-in", argument(file), "-out", argument(signedFile.path)});

  std::string error;
  int code = runProgram(tool, args, log.path, &error);
  if (code < 0) throw ToolError(ToolSigning, "cannot run " + quoted(tool) + ": " + error);
  if (code != 0 || statPath(signedFile.path).kind != FileFacts::File)
    throw ToolError(ToolSigning, "osslsigncode could not sign '" + printable(shown) + "' (exit code " +
                                     std::to_string(code) + ")" + reasons(log.path, false));
  // Authenticode changes the program's headers and appends the table: past
  // the headers every byte up to the old end must be as it was, so that the
  // module finds its archive unchanged.
  SignatureInfo info = readSignatureInfo(signedFile.path);
  if (!info.isSigned || info.offset < dataEnd || !sameBytes(file, signedFile.path, CertificateHeadSize, dataEnd))
    throw ToolError(ToolSigning, "osslsigncode did not append the signature to '" + printable(shown) +
                                     "' (it changed the archive)");
  std::error_code ec;
  // The signed file keeps the permissions of the one it replaces.
  fs::permissions(signedFile.path, fs::status(file, ec).permissions(), ec);
  fs::rename(signedFile.path, file, ec);
  if (ec) throw ToolError(ToolSigning, "cannot rename the signed file to " + quoted(file) + ": " + ec.message());
  signedFile.path.clear();
}

int runSign(const SignOptions& o, const std::string& installer, const std::string& output) {
  checkSignOptions(o);
  fs::path in = pathFromUtf8(installer);
  fs::path out = pathFromUtf8(output.empty() ? installer : output);
  FileFacts facts = statPath(in);
  if (facts.kind != FileFacts::File)
    throw ToolError(ToolFailed, "cannot read " + quoted(in) + (facts.error.empty() ? ": not a file" : ": " + facts.error));
  if (!readSignatureInfo(in).program)
    throw ToolError(ToolFailed, quoted(in) + " is not an installer (further volumes are data, and only the first is signed)");
  if (statPath(out).kind == FileFacts::Folder) throw ToolError(ToolFailed, "the output " + quoted(out) + " is a folder");
  // The copy is signed under a temporary name and takes the output's name
  // once complete.
  Scratch temp{freshName(out, ".partial")};
  std::error_code ec;
  fs::copy_file(in, temp.path, ec);
  if (ec) throw ToolError(ToolFailed, "cannot write " + quoted(temp.path) + ": " + ec.message());
  signInPlace(o, temp.path, output.empty() ? installer : output);
  fs::rename(temp.path, out, ec);
  if (ec) throw ToolError(ToolFailed, "cannot rename " + quoted(temp.path) + " to " + quoted(out) + ": " + ec.message());
  temp.path.clear();
  return ToolOk;
}

SignatureInfo readSignatureInfo(const fs::path& file) {
  SignatureInfo info;
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> head(CertificateHeadSize);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  size_t got = static_cast<size_t>(in.gcount());
  info.program = got >= 2 && head[0] == 'M' && head[1] == 'Z';
  CertificateTable table;
  if (certificateTable(head.data(), got, fileSize(file), &table)) {
    info.isSigned = true;
    info.offset = table.offset;
    info.size = table.size;
  }
  return info;
}

std::optional<bool> verifySignature(const fs::path& file, const std::string& ca, std::string* detail) {
  fs::path tool = findOnPath(kTool);
  if (tool.empty()) return std::nullopt;
  std::vector<std::string> args{"verify", "-in", argument(file)};
  if (!ca.empty()) args.insert(args.end(), {"-CAfile", ca});
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  Scratch log{freshName((ec ? file.parent_path() : folder) / "zekpack-verify", ".")};
  std::string error;
  int code = runProgram(tool, args, log.path, &error);
  if (code < 0) {
    *detail = "cannot run " + quoted(tool) + ": " + error;
    return false;
  }
  if (code != 0) *detail = reasons(log.path, true);
  return code == 0;
}

}  // namespace zekpack
