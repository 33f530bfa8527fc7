#pragma once
// The user-interface language, fixed for the run; number-format settings follow it.
enum TLanguage { langEN = 0, langZH = 1 };
