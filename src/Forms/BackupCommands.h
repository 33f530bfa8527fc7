#pragma once
// The Tools menu's backup commands of the main window: a save or open dialog, then the
// backup archive's export or import with the selection dialog and the overwrite
// question; the archive itself is read, written and applied on a worker. UI thread. An archive that cannot be read or written is named with the
// reason in the error dialog, in the window's language; other errors reach the
// application's error handler.
#include <functional>
#include <string>

#include "Engine/BackupArchive.h"

class QWidget;

// Asks for the archive's name ("backup.cvx" at first, in the folder the export was last
// used in; an existing file is replaced only when the user says so, No the default),
// then DoExportTo.
void DoExport(QWidget* AParent, const TBackupManagers& AMgrs);
// Writes the archive of the rows the user ticks; afterwards a summary names the file
// and what it holds, with an Open Folder button that shows it in the file manager.
// Nothing is written when the user cancels or ticks nothing (a sentence says so).
void DoExportTo(const std::string& AFileName, const TBackupManagers& AMgrs, QWidget* AForm = nullptr);

// Asks for the archive to read (in the folder the import was last used in), then
// DoImportFrom.
void DoImport(QWidget* AParent, const TBackupManagers& AMgrs, const std::function<void()>& ARefreshPages);
// Imports the rows the user ticks, after one question that names every clashing item
// (replace them, keep mine, or Cancel, which imports nothing); ARefreshPages (the list pages' RefreshList) runs once something was applied. A
// summary ends it: how many of each kind came in and were left out, and why (what
// could not be imported in the error dialog). A missing file does nothing; a file that
// is no backup, or one with nothing to import, is named with the reason.
void DoImportFrom(const std::string& AFileName, const TBackupManagers& AMgrs,
                  const std::function<void()>& ARefreshPages, QWidget* AForm = nullptr);

// The reading, writing and applying run on a worker while the progress panel with its
// Abort lies over AForm (a small window of its own without one); the command waits for
// it in an event loop of its own, so the window keeps answering. An aborted export
// leaves no file and an old one as it was; an aborted import changes nothing (once the
// selection is applied, that step runs to its end).
//
// One such step: AWork on a worker, waited for until it has ended. Writing shows the
// bytes written; reading and applying move the bar by themselves. Abort (writing and
// reading) stops the work at its next report and waits for it: an archive the abort came
// too late for, renamed into place already, counts as written. When the program quits
// meanwhile (its window closed, a signal) the event loops end at once: the work is
// stopped where it may be and waited for all the same, and AQuitting is set. False when
// stopped; what AWork threw is thrown here, on the UI thread.
bool RunBackupStep(QWidget* AForm, TTransferStep AStep, const ITransferUI::TStepWork& AWork, bool& AQuitting);
class TProgressPanel;
// Tests: AWatcher gets the panel once its work has started.
void SetBackupPanelWatcher(std::function<void(TProgressPanel&)> AWatcher);
