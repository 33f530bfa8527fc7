#include "Forms/DataSourceForm.h"

#include <QLineEdit>
#include <QVBoxLayout>

TfrmDataSource::TfrmDataSource(QWidget* AOwner, TDataSourceMgr* AMgr) : QWidget(AOwner), FDataSourceMgr(AMgr) {
  setObjectName("frmDataSource");
  auto* layout = new QVBoxLayout(this);
  edSearch = new QLineEdit(this);
  edSearch->setObjectName("edSearch");
  layout->addWidget(edSearch);
  layout->addStretch();
}

TfrmDataSource::~TfrmDataSource() = default;

void TfrmDataSource::RefreshList(int32_t) {}

void TfrmDataSource::SetSearchFocus() { edSearch->setFocus(); }

void TfrmDataSource::TranslateUI() {}
