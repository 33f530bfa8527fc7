#pragma once
// Qt's own texts (the file dialogs, standard buttons, the edit boxes' context menus) in
// the program's language, from the translations Qt ships (Debian: qt6-translations-l10n),
// and Qt's default locale to match. English needs no translations. UI thread, with the
// application object made.
#include "Base/Language.h"

class QFileDialog;

// Replaces what an earlier call installed and sets Qt's default locale to the
// language's (the system's own when that is of the language); false when the
// language's file was not found (Qt's texts then stay English).
bool InstallQtTranslations(TLanguage ALang);

// The least size of a file dialog: its list's four columns show whole.
inline constexpr int kFileDialogWidth = 860;
inline constexpr int kFileDialogHeight = 520;

// Makes ADialog Qt's own file dialog (the same on every desktop, its texts translated)
// whose list writes sizes and dates in the default locale, the window's: Qt's list
// uses the system's locale. It opens at least kFileDialogWidth x kFileDialogHeight.
void UseQtDialogInWindowLanguage(QFileDialog& ADialog);
