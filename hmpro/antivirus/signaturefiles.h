// The engine's own signature files: the two harmless test viruses (the
// EICAR test file and the ClamAV test program), so that detection works
// without downloaded definitions. They are written at build time; no file
// of the sources holds the EICAR test file whole.
#pragma once

#include <string>

// The folder of the project's own signature files beside the program
// ("<program folder>/signatures").
std::string DefaultSignatureFolder();

// The 68-byte EICAR anti-virus test file, put together from its halves.
std::string EicarTestFile();

// Names the project's signatures report.
inline constexpr const char* kEicarSignatureName = "Project.Test.EICAR";
inline constexpr const char* kClamExeSignatureName = "Project.Test.ClamExe";

// Writes "project.hdb" (by MD5 and size) and "project.ndb" (by body) into
// folder (created when missing). False on any failure.
bool WriteProjectSignatures(const std::string& folder);
