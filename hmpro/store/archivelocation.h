// Archive areas: the entries under "/Locations" of the archive viewer's
// settings ("twmsgvwr") that tell it where a band's day files are.
#pragma once

#include "registry.h"

// Writes one area entry at keyPath (below "/Locations") of key "twmsgvwr"
// in the collection: a folder of day files "jq*.txt" with the display
// name, folder and icon number given. False when the key cannot be
// created.
bool RegisterArchiveLocation(eRegKeyType collection, const char* keyPath, const char* displayName,
                             const char* folder, int icon);
