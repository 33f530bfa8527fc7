#include "Forms/DataSetForm.h"

#include <QLineEdit>
#include <QVBoxLayout>

TfrmDataSet::TfrmDataSet(QWidget* AOwner, TDataSourceMgr* ADsrcMgr, TDataSetMgr* ADsMgr)
    : QWidget(AOwner), FDataSourceMgr(ADsrcMgr), FDataSetMgr(ADsMgr) {
  setObjectName("frmDataSet");
  auto* layout = new QVBoxLayout(this);
  edSearch = new QLineEdit(this);
  edSearch->setObjectName("edSearch");
  layout->addWidget(edSearch);
  layout->addStretch();
}

TfrmDataSet::~TfrmDataSet() = default;

void TfrmDataSet::RefreshList(int32_t) {}

void TfrmDataSet::SetSearchFocus() { edSearch->setFocus(); }

void TfrmDataSet::TranslateUI() {}
