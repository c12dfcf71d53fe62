#pragma once
#include <cstdint>
#include <string_view>

// The constants of the connection file's scramble. A file written for this system must be
// scrambled with exactly these; changing any of them makes every existing TQCONF_NEW.DAT
// unreadable. They are kept here together, and nowhere else.
namespace tq::connfile {

// The key text used when the machine has no REG_CONNKEY: six ASCII letters.
inline constexpr std::string_view kBuiltInKeyText = "BIRDIE";

// The fixed negative number the generator is reset from before every descramble.
inline constexpr int32_t kGeneratorReset = -7919;

// KeySeed's two shift counters: s advances by kSeedStepS modulo kSeedModS, t by kSeedStepT
// modulo kSeedModT. The moduli are at most 25, so a 7-bit code shifted by either counter stays
// below 2^31; the two pairs differ, so the shifts differ after the first character.
inline constexpr int kSeedStepS = 7;
inline constexpr int kSeedModS = 23;
inline constexpr int kSeedStepT = 11;
inline constexpr int kSeedModT = 19;

// Scrambled characters are printable ASCII, 32..126: 95 codes.
inline constexpr int kFirstPrintable = 32;
inline constexpr int kLastPrintable = 126;
inline constexpr int kPrintableCount = 95;

// The joined text is counted with signed 16-bit counters: a longer text cannot be descrambled.
inline constexpr size_t kMaxScrambledChars = 32767;

// The record: the mode flag, then four fields of 30 characters.
inline constexpr size_t kRecordLength = 121;
inline constexpr size_t kFieldWidth = 30;

// The item reader cuts every item to this many characters.
inline constexpr size_t kMaxItemChars = 255;

}  // namespace tq::connfile
