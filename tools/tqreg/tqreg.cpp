// tqreg: the machine key store from the command line, in the style of Windows' reg.
//
//   tqreg query  KEY [/v NAME | /ve] [/s]
//   tqreg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   tqreg delete KEY [/v NAME | /ve | /va] /f
//
// KEY is written like HKLM\SOFTWARE\TQCONF (HKEY_LOCAL_MACHINE\... too). Key paths, value names
// and string data are stored in code page 949, data without a terminating NUL, exactly as the
// program stores them, and shown converted back. Administrators provision REG_APPLOC, REG_HTTPLOC and REG_CONNKEY
// with it and inspect what the program wrote.
//
// On Windows the key store is the registry itself, HKEY_LOCAL_MACHINE in the 32-bit view the
// suite's programs use (where reg.exe needs /reg:32 to look).
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ToolConsole.h"
#include "platform/Codepage.h"
#include "platform/KeyStore.h"
#include "platform/MachineRoot.h"
#include "platform/ProcessHardening.h"

namespace {

using namespace tq;

constexpr const char* kUsage =
    "usage:\n"
    "  tqreg query  KEY [/v NAME | /ve] [/s]\n"
    "  tqreg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f]\n"
    "  tqreg delete KEY [/v NAME | /ve | /va] /f\n"
    "  tqreg --help | --version\n"
#ifdef _WIN32
    "KEY is HKLM\\path (or HKEY_LOCAL_MACHINE\\path), in the registry's 32-bit view.\n";
#else
    "KEY is HKLM\\path (or HKEY_LOCAL_MACHINE\\path). The key store is $TQ_MACHINE_ROOT/registry.db\n"
    "(default /var/lib/tqsuite/registry.db).\n";
#endif

// Who may change the administrator's layer.
#ifdef _WIN32
constexpr const char* kAdministrator = "an elevated administrator";
#else
constexpr const char* kAdministrator = "the administrator (root)";
#endif

int Fail(const std::string& message) {
  std::cerr << "ERROR: " << message << "\n";
  return 1;
}

constexpr const char* kNotFound = "The system was unable to find the specified registry key or value.";

// The store is there but could not be read: nothing is known about the key, so it is not called
// missing.
int FailUnreadable() {
#ifdef _WIN32
  return Fail("the key cannot be read in " + KeyStoreFile() +
              ": its access rights keep this user out (or the registry is damaged). Nothing was read or changed.");
#else
  return Fail("the key store " + KeyStoreFile() +
              " cannot be read. A change that was cut off must be rolled back first, which needs write access to "
              "the store and its journal (members of the group tqsuite have it); or the file is damaged, or kept "
              "busy by another program. Nothing was read or changed.");
#endif
}

// Why a key did not open, as the tool reports it.
int FailOpen(RegOpenError why) { return why == RegOpenError::kUnreadable ? FailUnreadable() : Fail(kNotFound); }

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Whether two CP949 names are one to the key store: ASCII letters without case, the trail byte
// of a double-byte character as it is.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 0x81 && x <= 0xFE && i + 1 < a.size()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (std::toupper(x) != std::toupper(y)) {
      return false;
    }
  }
  return true;
}

// "HKLM\SOFTWARE\TQCONF" -> "SOFTWARE\TQCONF"; nothing for another root key.
std::optional<std::string> KeyPath(const std::string& key) {
  size_t slash = key.find('\\');
  std::string root = Upper(key.substr(0, slash));
  if (root != "HKLM" && root != "HKEY_LOCAL_MACHINE") return std::nullopt;
  return slash == std::string::npos ? std::string() : Utf8ToAnsi(key.substr(slash + 1));
}

struct Options {
  std::string command;
  std::string key;
  std::optional<std::string> valueName;  // /v NAME, or "" for /ve
  bool allValues = false;                // /va
  bool force = false;                    // /f
  bool recurse = false;                  // /s
  std::string type = "REG_SZ";
  std::optional<std::string> data;
};

std::optional<Options> Parse(int argc, char** argv, std::string& error) {
  if (argc < 3) {
    error = "too few arguments";
    return std::nullopt;
  }
  Options o;
  o.command = argv[1];
  for (char& c : o.command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  o.key = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    std::string opt = a.size() > 1 && (a[0] == '/' || a[0] == '-') ? Upper(a.substr(1)) : std::string();
    auto next = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        error = std::string("missing ") + what + " after " + a;
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (opt == "V") {
      if (!(o.valueName = next("a value name"))) return std::nullopt;
      o.valueName = Utf8ToAnsi(*o.valueName);
    } else if (opt == "VE") {
      o.valueName = "";
    } else if (opt == "VA") {
      o.allValues = true;
    } else if (opt == "F") {
      o.force = true;
    } else if (opt == "S") {
      o.recurse = true;
    } else if (opt == "T") {
      auto t = next("a type");
      if (!t) return std::nullopt;
      o.type = Upper(*t);
    } else if (opt == "D") {
      if (!(o.data = next("data"))) return std::nullopt;
    } else {
      error = "unknown argument: " + a;
      return std::nullopt;
    }
  }
  return o;
}

const char* TypeName(uint32_t type) {
  switch (type) {
    case kRegNone:
      return "REG_NONE";
    case kRegSz:
      return "REG_SZ";
    case kRegExpandSz:
      return "REG_EXPAND_SZ";
    case kRegBinary:
      return "REG_BINARY";
    case kRegDword:
      return "REG_DWORD";
  }
  return "REG_UNKNOWN";
}

std::string ShowData(const RegValue& v) {
  static const char* hex = "0123456789ABCDEF";
  if (v.type == kRegDword && v.bytes.size() == 4) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.bytes[static_cast<size_t>(i)]);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", n);
    return buf;
  }
  if (v.type == kRegSz || v.type == kRegExpandSz) {
    // Shown up to a terminating NUL, as the program reads it; other NULs would cut the line.
    std::string text = AnsiToUtf8(v.bytes);
    if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
  }
  std::string out;
  for (unsigned char c : v.bytes) out += {hex[c >> 4], hex[c & 15]};
  return out;
}

std::string Display(const std::string& path) {
  return "HKEY_LOCAL_MACHINE" + (path.empty() ? "" : "\\" + AnsiToUtf8(path));
}

void PrintValue(const std::string& name, const RegValue& v) {
  std::cout << "    " << (name.empty() ? "(Default)" : AnsiToUtf8(name)) << "    " << TypeName(v.type) << "    "
            << ShowData(v) << "\n";
}

void PrintKey(RegKey& key, bool recurse) {
  std::cout << Display(key.Path()) << "\n";
  for (const std::string& name : key.ValueNames())
    if (auto v = key.Query(name)) PrintValue(name, *v);
  std::cout << "\n";
  for (const std::string& sub : key.SubKeyNames()) {
    std::string path = key.Path().empty() ? sub : key.Path() + "\\" + sub;
    if (!recurse) {
      std::cout << Display(path) << "\n";
      continue;
    }
    if (auto child = RegKey::OpenForRead(path)) PrintKey(*child, true);
  }
}

bool Confirm(const std::string& question) {
  if (!tqtool::StdinIsTerminal()) return false;
  std::cerr << question << " (Yes/No)? " << std::flush;
  std::string answer;
  tqtool::ReadLine(answer, true);
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::optional<std::string> EncodeData(const std::string& type, const std::string& data, uint32_t& typeCode,
                                      std::string& error) {
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    typeCode = type == "REG_SZ" ? kRegSz : kRegExpandSz;
    return Utf8ToAnsi(data);
  }
  if (type == "REG_DWORD") {
    typeCode = kRegDword;
    if (data.empty()) return std::string(4, '\0');
    try {
      size_t used = 0;
      unsigned long long n = std::stoull(data, &used, 0);
      if (used != data.size() || n > 0xFFFFFFFFull) throw std::out_of_range("dword");
      std::string bytes(4, '\0');
      for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
      return bytes;
    } catch (const std::exception&) {
      error = "REG_DWORD data must be a number from 0 to 4294967295 (decimal or 0x hex): " + data;
      return std::nullopt;
    }
  }
  if (type == "REG_BINARY") {
    typeCode = kRegBinary;
    if (data.size() % 2) {
      error = "REG_BINARY data must be an even number of hex digits";
      return std::nullopt;
    }
    std::string bytes;
    for (size_t i = 0; i < data.size(); i += 2) {
      auto nib = [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) ? std::stoi(std::string(1, c), nullptr, 16) : -1;
      };
      int hi = nib(data[i]), lo = nib(data[i + 1]);
      if (hi < 0 || lo < 0) {
        error = "REG_BINARY data must be hex digits: " + data;
        return std::nullopt;
      }
      bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return bytes;
  }
  error = "unsupported type " + type + " (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY)";
  return std::nullopt;
}

int Query(const Options& o, const std::string& path) {
  // One snapshot: the value and the names shown are read from one state of the store.
  RegOpenError why = RegOpenError::kNone;
  auto key = RegKey::OpenForRead(path, &why);
  if (!key) return FailOpen(why);
  if (o.valueName) {
    auto v = key->Query(*o.valueName);
    if (!v) return Fail(kNotFound);
    std::string shown = *o.valueName;  // the name as stored, which may differ in case
    for (const std::string& name : key->ValueNames())
      if (SameName(name, shown)) shown = name;
    std::cout << Display(key->Path()) << "\n";
    PrintValue(shown, *v);
    std::cout << "\n";
    return 0;
  }
  PrintKey(*key, o.recurse);
  return 0;
}

int Add(const Options& o, const std::string& path) {
  if (path.empty()) return Fail("a key below HKLM is needed");
  std::string error;
  uint32_t type = kRegSz;
  std::optional<std::string> bytes;
  if (o.valueName) {
    bytes = EncodeData(o.type, o.data.value_or(""), type, error);
    if (!bytes) return Fail(error);
  } else if (o.data) {
    return Fail("/d needs /v NAME or /ve");
  }
  RegOpenError why = RegOpenError::kNone;
  if (o.valueName && !o.force) {
    auto existing = RegKey::Open(path, &why);  // holds no lock: Create below does not wait for it
    if (why == RegOpenError::kUnreadable) return FailUnreadable();
    if (existing && existing->Query(*o.valueName) &&
        !Confirm("Value " + AnsiToUtf8(*o.valueName) + " exists, overwrite")) {
      return Fail("the value exists; give /f to overwrite it");
    }
  }
  if (InAdministratorsLayer(path) && !MayWriteAdministratorsLayer())
    return Fail(std::string("only ") + kAdministrator + " may change " + Display(path) +
                ": it holds what the suite reads but never writes");
  if (std::optional<std::string> problem = KeyStoreWriteProblem(path)) return Fail(*problem);
  auto key = RegKey::Create(path);
  if (!key) {
    // A store that cannot be read cannot be written either; say which of the two it is.
    RegKey::Open("", &why);
    if (why == RegOpenError::kUnreadable) return FailUnreadable();
    return Fail("cannot create the key " + Display(path) + " in " + KeyStoreFileFor(path) + " (no right to write?)");
  }
  if (o.valueName && !key->Set(*o.valueName, type, *bytes))
    return Fail("cannot write the value in " + KeyStoreFileFor(path) + " (no right to write?)");
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int Delete(const Options& o, const std::string& path) {
  if (path.empty()) return Fail("HKLM itself cannot be deleted");
  if (InAdministratorsLayer(path) && !MayWriteAdministratorsLayer())
    return Fail(std::string("only ") + kAdministrator + " may change " + Display(path) +
                ": it holds what the suite reads but never writes");
  RegOpenError why = RegOpenError::kNone;
  auto key = RegKey::Open(path, &why);
  if (!key) return FailOpen(why);
  if (o.valueName && !key->Query(*o.valueName)) return Fail(kNotFound);
  std::string what = o.valueName
                         ? "the registry value " + (o.valueName->empty() ? "(Default)" : AnsiToUtf8(*o.valueName))
                     : o.allValues ? "all values under " + Display(key->Path())
                                   : "the registry key " + Display(key->Path());
  if (!o.force && !Confirm("Delete " + what)) return Fail("not deleted; give /f to delete without asking");
  if (std::optional<std::string> problem = KeyStoreWriteProblem(path)) return Fail(*problem);
  bool ok = true;
  if (o.valueName) {
    ok = key->DeleteValue(*o.valueName);
  } else if (o.allValues) {
    for (const std::string& name : key->ValueNames()) ok = key->DeleteValue(name) && ok;
  } else {
    key.reset();
    ok = RegDeleteKeyTree(path);
  }
  if (!ok) return Fail("cannot delete " + what + " in " + KeyStoreFileFor(path) + " (no right to write?)");
  std::cout << "The operation completed successfully.\n";
  return 0;
}

}  // namespace

int ToolMain(int argc, char** argv) {
  tq::ProtectProcessMemory();  // what the tool reads or asks for stays out of core dumps
  if (argc == 2) {
    const std::string a = argv[1];
    if (a == "--help" || a == "-h" || a == "/?") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version") {
      std::cout << "tqreg " TQ_VERSION "\n";
      return 0;
    }
  }
  std::string error;
  auto o = Parse(argc, argv, error);
  // A command line the tool does not understand: exit 2 with the usage, as scripts expect.
  if (!o) {
    std::cerr << "ERROR: " << error << "\n" << kUsage;
    return 2;
  }
  auto path = KeyPath(o->key);
  if (!path) return Fail("only HKLM keys live in this machine's key store: " + o->key);
  if (o->command == "query") return Query(*o, *path);
  if (o->command == "add") return Add(*o, *path);
  if (o->command == "delete") return Delete(*o, *path);
  std::cerr << "ERROR: unknown operation " << o->command << "\n" << kUsage;
  return 2;
}
