/*
 * A modal dialog that edits one data-source record. The record's fields sit in a scroll area above
 * a bottom bar with Test, OK and Cancel. Execute loads the record into the fields, snapshots them
 * in FTypedWork and runs exec; only on accept does FieldsToInfo copy the fields back, keeping the
 * ID. btnOKClick checks the name (not empty, NameProblem, not taken) and the port before
 * accepting. btnTestClick builds the same record and hands it to TConnectionTest, which runs it
 * behind the progress panel. The type list enables either the server fields or the file path and
 * swaps the type's default port. reject asks before typed work is thrown away, and done aborts a
 * running test.
 */
#include "Forms/DataSourceEditForm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <atomic>
#include <iterator>
#include <optional>

#include "Base/StrUtils.h"
#include "Core/BackgroundTask.h"
#include "Core/DataSourceMgr.h"
#include "Core/NameProblem.h"
#include "Core/Translator.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/ConnectionTest.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"
#include "Forms/ProgressPanel.h"

// Three parallel arrays indexed by the type list's index: the type as stored (the item data), its
// caption (the item text) and its default port.
const char* const TfrmDataSourceEdit::kDBTypes[6] = {"MySQL", "PostgreSQL", "SQLite", "MSSQL", "Oracle", "DuckDB"};
const char* const TfrmDataSourceEdit::kDBTypeCaptions[6] = {"MySQL",      "PostgreSQL", "SQLite",
                                                            "SQL Server", "Oracle",     "DuckDB"};
// 0 marks a type without a port; cmbDBTypeChange then leaves the port field alone.
const int32_t TfrmDataSourceEdit::kDefaultPorts[6] = {3306, 5432, 0, 1433, 1521, 0};

namespace {

// The port of the text: a number from 1 to 65535, 0 for an empty text, nullopt for
// anything else.
std::optional<int32_t> PortOf(const QString& AText) {
  // Examples: "  80 " gives 80, "" gives 0, "0" and "abc" give nullopt, and "99999999999" is
  // parsed as 64-bit and rejected by the range check, not wrapped by the cast.
  const std::string text = StrUtils::Trim(StdStr(AText));
  if (text.empty()) return 0;
  std::optional<int64_t> v = StrUtils::ParseInt(text);
  if (!v || *v < 1 || *v > 65535) return std::nullopt;
  return int32_t(*v);
}

}  // namespace

TfrmDataSourceEdit::TfrmDataSourceEdit(QWidget* AParent) : QDialog(AParent) {
  setObjectName("frmDataSourceEdit");
  QFont f("Segoe UI");
  f.setPixelSize(12);
  setFont(f);
  // A fixed 400 x 420: the scroll area takes the top 380 pixels and the bottom bar the last 40.
  setFixedSize(400, 420);

  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setGeometry(0, 0, 400, 380);
  auto* fields = new QWidget();
  fields->setObjectName("ScrollBox1Fields");
  fields->resize(396, 370);
  ScrollBox1->setWidget(fields);

  // Labels sit at x 16 and edits at x 120; rows are 36 pixels apart, with each edit 3 pixels above
  // its label (label 12, edit 9; label 48, edit 45).
  auto label = [fields](const char* AName, int ATop) {
    auto* l = new QLabel(fields);
    l->setObjectName(AName);
    l->setGeometry(16, ATop, 100, 18);
    return l;
  };
  auto edit = [fields](const char* AName, int ATop) {
    auto* e = new QLineEdit(fields);
    e->setObjectName(AName);
    e->setGeometry(120, ATop, 260, 24);
    return e;
  };
  lblName = label("lblName", 12);
  edtName = edit("edtName", 9);
  lblDBType = label("lblDBType", 48);
  cmbDBType = new QComboBox(fields);
  cmbDBType->setObjectName("cmbDBType");
  cmbDBType->setGeometry(120, 45, 260, 24);
  cmbDBType->setMaxVisibleItems(10);
  // The item data holds the stored type, which Execute and FieldsToInfo use; the caption is only
  // displayed.
  for (size_t i = 0; i < std::size(kDBTypes); ++i) cmbDBType->addItem(kDBTypeCaptions[i], QString(kDBTypes[i]));
  lblHost = label("lblHost", 84);
  edtHost = edit("edtHost", 81);
  lblPort = label("lblPort", 120);
  edtPort = edit("edtPort", 117);
  lblUser = label("lblUser", 156);
  edtUser = edit("edtUser", 153);
  lblPassword = label("lblPassword", 192);
  edtPassword = edit("edtPassword", 189);
  edtPassword->setEchoMode(QLineEdit::Password);
  lblDatabase = label("lblDatabase", 228);
  edtDatabase = edit("edtDatabase", 225);
  lblFilePath = label("lblFilePath", 264);
  edtFilePath = edit("edtFilePath", 261);
  lblDescription = label("lblDescription", 300);
  mmoDescription = new QPlainTextEdit(fields);
  mmoDescription->setObjectName("mmoDescription");
  mmoDescription->setGeometry(120, 297, 260, 60);
  mmoDescription->setTabChangesFocus(true);
  // Connected after the list is filled, so the first addItem, which makes index 0 current, does
  // not run cmbDBTypeChange during construction.
  connect(cmbDBType, &QComboBox::currentIndexChanged, this, &TfrmDataSourceEdit::cmbDBTypeChange);

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setGeometry(0, 380, 400, 40);
  btnTest = new QPushButton(pnlBottom);
  btnTest->setObjectName("btnTest");
  btnTest->setGeometry(16, 6, 80, 28);
  // Test and Cancel are not auto-default, so Enter in a field presses only OK.
  btnTest->setAutoDefault(false);
  btnOK = new QPushButton(pnlBottom);
  btnOK->setObjectName("btnOK");
  btnOK->setGeometry(200, 6, 80, 28);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(pnlBottom);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(300, 6, 80, 28);
  btnCancel->setAutoDefault(false);
  connect(btnTest, &QPushButton::clicked, this, &TfrmDataSourceEdit::btnTestClick);
  connect(btnOK, &QPushButton::clicked, this, &TfrmDataSourceEdit::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  pnlProgress = new TProgressPanel(this, TProgressPanel::kEditorWidth);
  pnlProgress->OnAbort = [this] { btnAbortProgressClick(); };
  // The test reports through the progress panel, with the given message keys for failure and
  // success.
  FTest = std::make_unique<TConnectionTest>(this, pnlProgress, "dsedit.testFailed", "dsedit.testSuccess");

  // Every editable field, the type list included, is watched; Execute calls Remember once the
  // fields are loaded.
  FTypedWork.Watch({edtName, cmbDBType, edtHost, edtPort, edtUser, edtPassword, edtDatabase, edtFilePath,
                    mmoDescription});

  if (TTranslator* tr = GetTranslator()) tr->Register(this, [this] { TranslateUI(); });
  TranslateUI();
}

TfrmDataSourceEdit::~TfrmDataSourceEdit() {
  if (TTranslator* tr = GetTranslator()) tr->Unregister(this);
}

void TfrmDataSourceEdit::TranslateUI() {
  setWindowTitle(AppCaption());
  lblName->setText(QStr(T("dsedit.name")));
  lblDBType->setText(QStr(T("dsedit.dbtype")));
  lblHost->setText(QStr(T("dsedit.host")));
  lblPort->setText(QStr(T("dsedit.port")));
  lblUser->setText(QStr(T("dsedit.user")));
  lblPassword->setText(QStr(T("dsedit.password")));
  lblDatabase->setText(QStr(T("dsedit.database")));
  lblFilePath->setText(QStr(T("dsedit.filepath")));
  lblDescription->setText(QStr(T("dsedit.description")));
  btnOK->setText(QStr(T("common.ok")));
  btnCancel->setText(QStr(T("common.cancel")));
  btnTest->setText(QStr(T("dsedit.test")));
  pnlProgress->btnAbortProgress->setText(QStr(T("common.abort")));
}

bool TfrmDataSourceEdit::Execute(TDataSourceInfo& Info, const TDataSourceMgr* AMgr) {
  // With no manager given, the global DataSrcMgr supplies the names for the duplicate check and
  // the unreadable-password check.
  FMgr = AMgr ? AMgr : DataSrcMgr;
  FEditID = Info.ID;
  FStoredName = Info.Name;
  edtName->setText(QStr(Info.Name));
  int index = -1;
  for (int i = 0; i < cmbDBType->count(); ++i)
    if (StrUtils::SameText(StdStr(cmbDBType->itemData(i).toString()), Info.DBType)) index = i;
  {
    // Blocked so that loading a record does not run cmbDBTypeChange and overwrite the stored port
    // with a default.
    const QSignalBlocker block(cmbDBType);
    cmbDBType->setCurrentIndex(index);
  }
  // Set by hand because the signal was blocked; a later type change then treats this type's
  // default port as replaceable.
  FLastTypeIndex = index;
  edtHost->setText(QStr(Info.Host));
  // A port below 1 is shown as an empty field.
  edtPort->setText(Info.Port >= 1 ? QString::number(Info.Port) : QString());
  edtUser->setText(QStr(Info.User));
  edtPassword->setText(QStr(Info.Password));
  // A stored password that could not be read is kept while the field stays empty.
  edtPassword->setPlaceholderText(FMgr && Info.ID > 0 && FMgr->PasswordUnreadable(Info.ID)
                                      ? QStr(T("dsedit.passwordKept"))
                                      : QString());
  edtDatabase->setText(QStr(Info.Database));
  edtFilePath->setText(QStr(Info.FilePath));
  mmoDescription->setPlainText(QStr(Info.Description));
  // Runs before Remember, so the snapshot holds the fields as shown, with those of the other kind
  // of type already cleared.
  UpdateFieldVisibility();
  FTypedWork.Remember();
  edtName->setFocus();
  CenterOver(this, DialogOwner(parentWidget()));
  // exec blocks until OK (accept) or reject closes the dialog.
  if (exec() != QDialog::Accepted) return false;
  const int32_t id = Info.ID;
  // Every field is replaced, then the ID is put back, because FieldsToInfo always returns ID 0.
  Info = FieldsToInfo();
  Info.ID = id;
  return true;
}

TDataSourceInfo TfrmDataSourceEdit::FieldsToInfo() const {
  TDataSourceInfo info;
  info.Name = TrimmedStdStr(edtName->text());
  // An empty type list (index -1) gives an empty DBType.
  info.DBType = cmbDBType->currentIndex() >= 0 ? StdStr(cmbDBType->currentData().toString()) : std::string();
  info.Host = TrimmedStdStr(edtHost->text());
  // A field that does not parse becomes 0; OK and Test block such a port through CheckPort while
  // the field is enabled.
  info.Port = PortOf(edtPort->text()).value_or(0);
  info.User = TrimmedStdStr(edtUser->text());
  info.Password = StdStr(edtPassword->text());  // blanks may belong to a password
  info.Database = TrimmedStdStr(edtDatabase->text());
  info.FilePath = TrimmedStdStr(edtFilePath->text());
  info.Description = TrimmedStdStr(mmoDescription->toPlainText());
  return info;
}

void TfrmDataSourceEdit::cmbDBTypeChange() {
  const int index = cmbDBType->currentIndex();
  // Read before FLastTypeIndex changes, as the default of the type being left.
  const int32_t oldDefault = FLastTypeIndex >= 0 ? kDefaultPorts[FLastTypeIndex] : 0;
  FLastTypeIndex = index;
  UpdateFieldVisibility();
  // A port the user chose stays; the old type's usual port (or none) becomes the new one's.
  if (index < 0 || kDefaultPorts[index] == 0) return;
  const std::string port = TrimmedStdStr(edtPort->text());
  // From a file type the port field is empty, so it takes the new default; an old default of 0
  // also matches a typed "0".
  if (port.empty() || port == std::to_string(oldDefault)) edtPort->setText(QString::number(kDefaultPorts[index]));
}

void TfrmDataSourceEdit::UpdateFieldVisibility() {
  const bool fileDB = cmbDBType->currentIndex() >= 0 && IsFileDatabase(StdStr(cmbDBType->currentData().toString()));
  // Switching to a file type empties the server fields, and switching back empties the file path,
  // so typed values of the other kind are lost.
  for (QLineEdit* e : {edtHost, edtPort, edtUser, edtPassword, edtDatabase}) {
    e->setEnabled(!fileDB);
    if (fileDB) e->clear();
  }
  edtFilePath->setEnabled(fileDB);
  if (!fileDB) edtFilePath->clear();
}

bool TfrmDataSourceEdit::CheckPort() {
  // A disabled port always passes; an empty one passes too, because PortOf returns 0, an optional
  // that holds a value.
  if (!edtPort->isEnabled() || PortOf(edtPort->text())) return true;
  ShowMessage(T("dsedit.portInvalid"), this);
  edtPort->setFocus();
  edtPort->selectAll();
  return false;
}

void TfrmDataSourceEdit::btnOKClick() {
  const std::string name = TrimmedStdStr(edtName->text());
  if (name.empty()) {
    ShowMessage(T("dsedit.nameRequired"), this);
    edtName->setFocus();
    return;
  }
  // Only a changed name is checked: a record stored before a rule keeps its name.
  if (FMgr && (FEditID <= 0 || name != FStoredName)) {
    std::vector<std::string> others;
    for (const TDataSourceInfo& ds : FMgr->GetAll())
      if (ds.ID != FEditID) others.push_back(ds.Name);
    // Names are one without regard to ASCII case, as the backup import matches them.
    if (const std::string problem = NameProblem(name, others, &StrUtils::LowerCase); !problem.empty()) {
      ShowMessage(problem, this);
      edtName->setFocus();
      return;
    }
    TDataSourceInfo other;
    // NameTakenBy yields an ID; when no record holds the name, Get fails and the check passes. The
    // message quotes both the typed name and the holder's stored name.
    if (FMgr->Get(FMgr->NameTakenBy(name, FEditID), other)) {
      ShowMessage(TF("dsedit.nameTaken", {name, other.Name}), this);
      edtName->setFocus();
      return;
    }
  }
  // The port is checked last, after all the name checks.
  if (!CheckPort()) return;
  accept();
}

void TfrmDataSourceEdit::btnTestClick() {
  // Without a type there is nothing to connect with, so the test stops here with a message.
  if (cmbDBType->currentIndex() < 0) {
    ShowMessage(T("dsedit.selectDBType"), this);
    cmbDBType->setFocus();
    return;
  }
  if (!CheckPort()) return;
  TDataSourceInfo info = FieldsToInfo();
  // Name and Description are cleared, so the test receives only the connection fields.
  info.Name.clear();
  info.Description.clear();
  FTest->Start(DataSrcMgr, std::move(info));
}

void TfrmDataSourceEdit::btnAbortProgressClick() { FTest->Abort(false); }

void TfrmDataSourceEdit::reject() {
  // MayDiscard returns false when the user keeps editing; the dialog then stays open.
  if (!FTypedWork.MayDiscard(this)) return;
  QDialog::reject();
}

void TfrmDataSourceEdit::done(int AResult) {
  // Every close, accept or reject, passes through here, so a test is aborted only when the dialog
  // actually closes.
  if (FTest->Running()) btnAbortProgressClick();
  QDialog::done(AResult);
}
