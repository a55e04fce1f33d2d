// Symbol visibility for libtwcommon: everything is hidden unless marked.
#pragma once

#define TW_EXPORT __attribute__((visibility("default")))

// Plain exported names (found by name by other programs and by the rule
// engine's host) are C functions.
#define TW_EXTERN_C extern "C" TW_EXPORT
