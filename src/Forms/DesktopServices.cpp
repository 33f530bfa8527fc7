#include "Forms/DesktopServices.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "Forms/FormUtils.h"

namespace {

class TSystemDesktopServices : public IDesktopServices {
 public:
  bool OpenUrl(const std::string& AUrl) override { return QDesktopServices::openUrl(QUrl(QStr(AUrl))); }
  bool OpenFile(const std::string& APath) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(APath)));
  }
  bool RevealFile(const std::string& APath) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QStr(APath)).absolutePath()));
  }
};

std::unique_ptr<IDesktopServices>& Instance() {
  static std::unique_ptr<IDesktopServices> instance;
  return instance;
}

}  // namespace

IDesktopServices& DesktopServices() {
  auto& instance = Instance();
  if (!instance) instance = std::make_unique<TSystemDesktopServices>();
  return *instance;
}

void SetDesktopServices(std::unique_ptr<IDesktopServices> AServices) { Instance() = std::move(AServices); }
