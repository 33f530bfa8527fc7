#pragma once
// What an editor was opened with, to tell typed work from an untouched record: the
// texts of its edits and memos and the entries chosen in its lists. Cancel, Esc and the
// window's close button ask before such work is thrown away. UI thread only.
#include <QString>
#include <vector>

class QWidget;

class TTypedWork {
 public:
  // The fields to compare (QLineEdit, QPlainTextEdit, QComboBox), owned by the editor.
  void Watch(std::vector<QWidget*> AFields);
  // The fields' contents now are what the editor was opened with.
  void Remember();
  bool Changed() const;
  // Before AEditor closes without saving: true when nothing was typed, or when the user
  // chose to discard it (Keep Editing is the default answer).
  bool MayDiscard(QWidget* AEditor) const;

 private:
  std::vector<QWidget*> FFields;
  std::vector<QString> FOpened;
};
