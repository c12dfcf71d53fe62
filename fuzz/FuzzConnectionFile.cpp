// Feeds arbitrary file contents to the connection-file reader: CP949 decoding, the item reader,
// the descramble (with its length limit) and the field cuts. Beyond "no crash, no undefined
// behaviour", it checks what the reader promises: printable ASCII out, one character per
// printable character in, short fields never longer than their width.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Codepage.h"
#include "settings/ConnectionFile.h"
#include "settings/ConnectionFileReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A machine root without a key store: the built-in key text, and no file is ever written.
  setenv("TQ_MACHINE_ROOT", "/nonexistent/tqsuite-fuzz", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)tq::Utf8ToAnsi(tq::AnsiToUtf8(bytes));
  (void)tq::Utf8ToAnsi(bytes);

  const std::string joined = tq::connfile::JoinItems(bytes);
  size_t printable = 0;
  for (char c : joined) printable += (c >= 32 && c <= 126);
  std::string record;
  try {
    record = tq::DescrambleText(joined);
  } catch (const tq::ConnectionFileError&) {
    if (joined.size() <= 32767) std::abort();  // the limit counts characters, never fewer than bytes
    return 0;
  }
  if (record.size() != printable) std::abort();
  for (char c : record)
    if (c < 32 || c > 126) std::abort();
  for (int f = -1; f <= 5; ++f) {
    std::string field = tq::connfile::CutField(record, f);
    if (field.size() > (f == 0 ? 1u : 30u)) std::abort();
  }
  return 0;
}
