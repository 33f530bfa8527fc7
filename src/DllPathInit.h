#pragma once
// Process-wide preparations that run before anything else: the executable's folder,
// the working directory, and the PostgreSQL client library preloaded from that folder.
#include <string>

extern std::string ExeDir;     // the executable's folder with a trailing '/'
extern void* LibPQHandle;      // libpq preloaded from ExeDir; nullptr when absent

// Sets ExeDir (and the process-wide paths), makes it the working directory and
// preloads ExeDir + "libpq.so.5" when present. A failed load is not reported.
void DllPathInit();
// Releases LibPQHandle when held (the very last step of shut-down).
void DllPathFinalize();
