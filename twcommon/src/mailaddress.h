// The mail address of an address header value ("From:", "To:").
#pragma once

#include <string>

#include "twexport.h"

// Sets address to the address of the header value: the text after the
// first "<" of the value's first logical line (folded lines belong to it),
// or from its start, up to a blank, ">", ",", ";", a control character,
// a byte of 0x80 or above, or 158 characters. Empty when nothing usable is
// there. The value is not changed.
TW_EXTERN_C void ParseAddress(char* value, std::string& address);
