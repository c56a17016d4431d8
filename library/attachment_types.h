// The "filetype" words of a message, made from its attachment names.
#pragma once

#include <string>

namespace zelse {

// The distinct extensions of the "/"-separated names in `names` (not null),
// in order of first occurrence and compared case-sensitively, each followed
// at its first occurrence by its category word ("document", "spreadsheet",
// "presentation", "image") when its lower-cased form is in that category's
// table; joined by single spaces. A name without "." gives no word.
std::string attachment_words(const char* names);

}  // namespace zelse
