// Recognition of a uuencoded block's begin line.
#pragma once

#include <string>
#include <string_view>

// Whether line begins a uuencoded block: "begin" (any case) followed by
// white space. name receives the first word after the numeric mode, or
// stays empty when there is none (the block is then "unnamed.att").
bool ParseUuencodeBegin(std::string_view line, std::string& name);

// Whether line ends a uuencoded block: "end" (any case) followed by white
// space.
bool IsUuencodeEnd(std::string_view line);
