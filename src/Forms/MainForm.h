#pragma once
#include <QMainWindow>

// The main window. Its pages, menu and run-status panel come with the management UI.
class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  void TranslateUI();
  // Restores the window when minimised and brings it to the front; returns its title.
  QString BringToFront();
};
