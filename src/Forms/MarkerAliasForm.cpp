#include "Forms/MarkerAliasForm.h"

#include <QLineEdit>
#include <QVBoxLayout>

TfrmMarkerAlias::TfrmMarkerAlias(QWidget* AOwner) : QWidget(AOwner) {
  setObjectName("frmMarkerAlias");
  auto* layout = new QVBoxLayout(this);
  edSearch = new QLineEdit(this);
  edSearch->setObjectName("edSearch");
  layout->addWidget(edSearch);
  layout->addStretch();
}

TfrmMarkerAlias::~TfrmMarkerAlias() = default;

void TfrmMarkerAlias::SetManager(TMarkerAliasMgr* AMgr) { FAliasMgr = AMgr; }

void TfrmMarkerAlias::SetManagers(TDataSetMgr* ADsMgr, TDataSourceMgr* ADsrcMgr) {
  FDataSetMgr = ADsMgr;
  FDataSourceMgr = ADsrcMgr;
}

void TfrmMarkerAlias::RefreshList(const std::string&) {}

void TfrmMarkerAlias::SetSearchFocus() { edSearch->setFocus(); }

void TfrmMarkerAlias::TranslateUI() {}
