// The tray icon drawn into the program: a closed envelope with a red
// stop bar, 16 x 16, used when no icon file ships beside the program.
#pragma once

// clang-format off
static const char* const kTrayIconXpm[] = {
"16 16 6 1",
"  c None",
". c #1F3A68",
"+ c #FFFFFF",
"@ c #C9D6EA",
"# c #C0202A",
"$ c #FF8080",
"                ",
"                ",
"................",
".++@@@@@@@@@@++.",
".@++@@@@@@@@++@.",
".@@++@@@@@@++@@.",
".@@@++@@@@++@@@.",
".@@@@++@@++@@@@.",
".@@@@@++++@@@@@.",
".@@@@@@++@@@@@@.",
".@@@##########@.",
".@@@#$$$$$$$$#@.",
".@@@##########@.",
".@@@@@@@@@@@@@@.",
"................",
"                "};
// clang-format on
