// Archive areas: the entries under "/Locations" of the archive viewer's
// settings ("twmsgvwr") that tell it where a band's day files are.
#pragma once

#include "registry.h"

// The icon number of band n's area (1 to 5): 10 for band 1 (good mail)
// down to 6 for band 5 (spam); and the band of an area's icon (0 for
// none).
constexpr int BandAreaIcon(int band) { return 11 - band; }
constexpr int BandOfAreaIcon(int icon) { return icon >= 6 && icon <= 10 ? 11 - icon : 0; }

// Writes one area entry at keyPath (below "/Locations") of key "twmsgvwr"
// in the collection: a folder of day files "jq*.txt" with the display
// name, folder and icon number given. False when the key cannot be
// created.
bool RegisterArchiveLocation(eRegKeyType collection, const char* keyPath, const char* displayName,
                             const char* folder, int icon);
