#pragma once
// Single-instance guard: a local server on a per-user name. A second start connects,
// asks the running instance to restore and raise its main window, and exits; when no
// instance answers (the first one crashed), the name is taken over.
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

class TSingleInstanceGuard : public QObject {
  Q_OBJECT
 public:
  // "Calvendrix_SingleInstance" + the user id.
  static QString ServerName();

  explicit TSingleInstanceGuard(QObject* parent = nullptr);
  ~TSingleInstanceGuard() override;

  enum TResult {
    grFirstInstance,   // we hold the guard
    grOtherInstance,   // another instance answered: exit with code 0
    grNoGuard          // the guard could not be created: start without one
  };
  // activate is called on the UI thread when a later start asks us to come forward;
  // it returns the title of the window it raised.
  TResult Acquire(std::function<QString()> activate);
  // The title the running instance answered with (after grOtherInstance).
  const QString& FoundWindowTitle() const { return FFoundTitle; }
  void Release();

 private:
  void OnNewConnection();

  QLocalServer* FServer = nullptr;
  std::function<QString()> FActivate;
  QString FFoundTitle;
};
