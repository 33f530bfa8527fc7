#pragma once
// Qt's own texts (the file dialogs, standard buttons, the edit boxes' context menus) in
// the program's language, from the translations Qt ships (Debian: qt6-translations-l10n).
// English needs none. UI thread, with the application object made.
#include "Base/Language.h"

// Replaces what an earlier call installed; false when the language's file was not
// found (Qt's texts then stay English).
bool InstallQtTranslations(TLanguage ALang);
