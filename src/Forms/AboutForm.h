#pragma once
#include <QDialog>

#include "Update/AutoUpdater.h"

class QLabel;
class QPushButton;

// The program's own notice line, home page and support address.
inline constexpr const char* kAboutHomePage = "https://calvendrix.org/";
inline constexpr const char* kAboutSupportEmail = "support@calvendrix.org";

// The About box: icon, name, version, the notice line, the home-page and e-mail links,
// the update check and the privacy policy. UI thread only.
class TfrmAbout : public QDialog {
  Q_OBJECT
 public:
  TfrmAbout(QWidget* AParent, TUpdateSettings ASettings);
  ~TfrmAbout() override;

  void TranslateUI();
  void btnCheckUpdateClick();
  void btnPrivacyPolicyClick();
  void lblHomepageClick();
  void lblEmailClick();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void LoadAppIcon();
  QLabel* LinkLabel(QWidget* AParent, const char* AName);

  QWidget* pnlTop;
  QLabel* imgIcon;
  QLabel* lblAppName;
  QLabel* lblVersion;
  QWidget* pnlClient;
  QLabel* lblNotice;
  QLabel* lblHomepage;
  QLabel* lblEmail;
  QWidget* pnlBottom;
  QPushButton* btnCheckUpdate;
  QPushButton* btnPrivacyPolicy;
  QPushButton* btnClose;
  TUpdateSettings FSettings;
};

// Shows the About box modally over AParent and frees it; ASettings serve its update check.
void ShowAboutForm(QWidget* AParent, const TUpdateSettings& ASettings);
