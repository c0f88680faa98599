// Authenticode signatures of installers, made and checked by osslsigncode
// (found on PATH). The signature goes after the archive, at the end of the
// file; the module reads its archive only up to the certificate table.
#pragma once
#include <optional>
#include <string>

#include "tools/zekpack/sysfs.h"

namespace zekpack {

struct SignOptions {
  std::string cert;                     // certificate (PEM or DER), or PKCS#12 when key is empty
  std::string key;                      // private key (PEM or DER)
  std::optional<std::string> passFile;  // the key's or the PKCS#12 password: first line of this file
  std::optional<std::string> timestamp; // URL of a time-stamping server
  std::optional<std::string> name;      // the description Windows shows
  std::optional<std::string> url;       // the link of the description
  bool requested() const { return !cert.empty(); }
};

// Checks the options and that osslsigncode is there, before anything is
// written. Throws ToolError.
void checkSignOptions(const SignOptions& options);

// Signs the program file in place: osslsigncode writes a new file next to
// it, which replaces it only when signing succeeded. Throws
// ToolError(ToolSigning) and leaves file as it was on failure; messages
// name the file as shown (the output a temporary file stands for).
void signInPlace(const SignOptions& options, const fs::path& file, const std::string& shown);

// zekpack sign: signs an existing installer into output (the installer
// itself when empty), atomically.
int runSign(const SignOptions& options, const std::string& installer, const std::string& output);

// The signature of a file as list and test report it.
struct SignatureInfo {
  bool program = false;   // the file is a Windows program (an installer)
  bool isSigned = false;  // it has a certificate table
  uint64_t offset = 0;    // where the table starts
  uint32_t size = 0;
};
SignatureInfo readSignatureInfo(const fs::path& file);

// osslsigncode verify, with the trusted certificates of ca (its default
// store when empty). Returns nullopt when osslsigncode is not installed;
// otherwise whether the signature verifies, with why not in detail.
std::optional<bool> verifySignature(const fs::path& file, const std::string& ca, std::string* detail);

}  // namespace zekpack
