#pragma once
#include <string>
#include <string_view>

namespace tq::connfile {

// The file's bytes (CP949) as the joined scrambled text (UTF-8): the items read one after the
// other as the runtime's sequential-file input reads text items, each cut to 255 characters,
// trimmed of spaces and joined with ",". Exposed for the tests and the fuzz target; the program
// goes through ReadConnectionField.
std::string JoinItems(std::string_view fileBytes);

// One field cut from a descrambled record (empty for a field number outside 0..4).
std::string CutField(std::string_view record, int field);

}  // namespace tq::connfile
