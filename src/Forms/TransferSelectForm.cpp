/*
 * Builds and runs the selection dialog for backup export and import. The constructor copies the
 * caller's groups and flattens every item into FFlat, group by group and item by item. List row i
 * and FFlat[i] therefore always name the same group item. The group buttons, All and None change
 * only the list's tick states and never the copied groups. WriteBack maps each row back through
 * its group and item index into the caller's vectors, and ShowTransferSelect calls it only after
 * OK.
 */
#include "Forms/TransferSelectForm.h"

#include <QEvent>
#include <QFontMetrics>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <array>

#include "Core/Translator.h"
#include "Forms/FormUtils.h"

namespace {

// One toggle button per group kind: the kind it flips, the translation key of its fallback title,
// its object name, and the letter passed to WithMnemonic.
struct TKindButton {
  TTransferGroupKind Kind;
  const char* TitleKey;
  const char* Name;
  char Letter;  // the Alt letter; All and None take L and N
};

// The buttons appear left to right in this order. A kind that no group has still gets a button
// titled from its key, and clicking it changes no row.
constexpr std::array<TKindButton, 4> kKindButtons = {{
    {gkDS, "transfer.group.datasources", "btnGroupDS", 'D'},
    {gkDataSet, "transfer.group.datasets", "btnGroupDataSet", 'S'},
    {gkAlias, "transfer.group.aliases", "btnGroupAlias", 'A'},
    {gkTemplate, "transfer.group.templates", "btnGroupTemplate", 'T'},
}};

// "All" + "Data sources" needs a blank between the words; Chinese runs on without one.
std::string JoinCaption(const std::string& AFirst, const std::string& ASecond) {
  // Only the boundary bytes are tested, where below 0x80 means ASCII. A multi-byte UTF-8 character
  // on either side, or an empty part, joins the two words without a blank.
  const bool latin = !AFirst.empty() && !ASecond.empty() && static_cast<unsigned char>(AFirst.back()) < 0x80 &&
                     static_cast<unsigned char>(ASecond.front()) < 0x80;
  return latin ? AFirst + " " + ASecond : AFirst + ASecond;
}

}  // namespace

TfrmTransferSelect::TfrmTransferSelect(const std::string& ATitle, const std::vector<TTransferGroup>& AGroups)
    : QDialog(nullptr), FGroups(AGroups) {
  setObjectName("frmTransferSelect");
  for (size_t g = 0; g < FGroups.size(); ++g) {
    TTransferGroup& group = FGroups[g];
    // Every item starts ticked, with Selected sized to match Items.
    group.Selected.assign(group.Items.size(), true);
    // A label is the group title in brackets before the item, so item "X" of group "Aliases" reads
    // "[Aliases] X".
    for (size_t s = 0; s < group.Items.size(); ++s)
      FFlat.push_back({g, s, "[" + group.Title + "] " + group.Items[s]});
  }
  // BuildUI is skipped here, so FList stays null; eventFilter and WriteBack both check for that.
  if (FFlat.empty()) {
    // Nothing to choose: an empty window, which the user can only close.
    setWindowTitle(QString());
    setFixedSize(400, 120);
    return;
  }
  BuildUI(ATitle);
}

void TfrmTransferSelect::BuildUI(const std::string& ATitle) {
  setWindowTitle(QStr(ATitle));
  // A fixed client size, from which the list and the bottom buttons are placed.
  const int cw = 660, ch = 560;
  setFixedSize(cw, ch);

  const QFontMetrics fm(font());
  int x = 16;
  // The kind buttons run left to right from x = 16, each as wide as its caption plus 24 pixels,
  // with an 8-pixel gap. A 100-pixel caption spans 16 to 140, and the next button starts at 148.
  for (const TKindButton& k : kKindButtons) {
    std::string title = T(k.TitleKey);
    // When several groups share a kind, the last group's title replaces the translated fallback.
    for (const TTransferGroup& g : FGroups)
      if (g.Kind == k.Kind) title = g.Title;
    const QString caption = WithMnemonic(QStr(JoinCaption(T("transfer.selectAll"), title)), k.Letter);
    auto* btn = new QPushButton(caption, this);
    btn->setObjectName(k.Name);
    btn->setAutoDefault(false);
    const int w = fm.horizontalAdvance(caption) + 24;
    btn->setGeometry(x, 6, w, 24);
    x += w + 8;
    // The kind is captured by value, so each button toggles only its own kind.
    connect(btn, &QPushButton::clicked, this, [this, kind = k.Kind] { ToggleKind(kind); });
  }
  auto* btnSelectAll = new QPushButton(WithMnemonic(QStr(T("transfer.selectAll")), 'L'), this);
  btnSelectAll->setObjectName("btnSelectAll");
  btnSelectAll->setAutoDefault(false);
  // All sits at 660 - 8 - 128 - 16 = 508 and ends 8 pixels before None at 580.
  btnSelectAll->setGeometry(cw - 8 - 2 * 64 - 16, 8, 64, 22);
  connect(btnSelectAll, &QPushButton::clicked, this, [this] { SetAll(true); });
  auto* btnSelectNone = new QPushButton(WithMnemonic(QStr(T("transfer.selectNone")), 'N'), this);
  btnSelectNone->setObjectName("btnSelectNone");
  btnSelectNone->setAutoDefault(false);
  btnSelectNone->setGeometry(cw - 64 - 16, 8, 64, 22);
  connect(btnSelectNone, &QPushButton::clicked, this, [this] { SetAll(false); });

  FList = new QListWidget(this);
  FList->setObjectName("lstItems");
  // The list spans y 38 to 504 (566 - 94 = 466 high), above the OK and Cancel row at 516.
  FList->setGeometry(16, 38, cw - 32, ch - 94);
  for (const TFlatItem& f : FFlat) {
    auto* item = new QListWidgetItem(QStr(f.Label), FList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
  // Mouse events reach the viewport, not the QListWidget itself, so the filter goes there.
  FList->viewport()->installEventFilter(this);

  auto* btnOK = new QPushButton(QStr(T("common.ok")), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnOK->setGeometry(cw - 192, ch - 44, 84, 30);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  auto* btnCancel = new QPushButton(QStr(T("common.cancel")), this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  btnCancel->setGeometry(cw - 100, ch - 44, 84, 30);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  FList->setFocus();
}

bool TfrmTransferSelect::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // A click on the row's text toggles it too, not only one on the tick box. The box
  // lies within one row height of the left edge, where the list toggles by itself.
  if (FList && AWatched == FList->viewport() && AEvent->type() == QEvent::MouseButtonRelease) {
    auto* e = static_cast<QMouseEvent*>(AEvent);
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
      if (QListWidgetItem* item = FList->itemAt(pos)) {
        const QRect r = FList->visualItemRect(item);
        // For a 20-pixel-high row starting at x 0, a release at x 20 or less is left to the list's
        // own tick box, and one further right toggles here.
        if (pos.x() > r.left() + r.height())
          item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
      }
    }
  }
  // The event is passed on, so the list still handles selection and focus.
  return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmTransferSelect::ToggleKind(TTransferGroupKind AKind) {
  for (size_t i = 0; i < FFlat.size(); ++i) {
    // Each row of the kind is flipped separately, so a group with mixed ticks is inverted rather
    // than set all on or all off.
    if (FGroups[FFlat[i].G].Kind != AKind) continue;
    QListWidgetItem* item = FList->item(int(i));
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

void TfrmTransferSelect::SetAll(bool AChecked) {
  for (int i = 0; i < FList->count(); ++i) FList->item(i)->setCheckState(AChecked ? Qt::Checked : Qt::Unchecked);
}

void TfrmTransferSelect::WriteBack(std::vector<TTransferGroup>& AGroups) const {
  // Rows whose group index lies past AGroups are skipped. A Selected shorter than Items is padded
  // with false. Without rows nothing is written.
  for (size_t i = 0; i < FFlat.size() && FList; ++i) {
    const TFlatItem& f = FFlat[i];
    if (f.G >= AGroups.size()) continue;
    std::vector<bool>& selected = AGroups[f.G].Selected;
    if (selected.size() < AGroups[f.G].Items.size()) selected.resize(AGroups[f.G].Items.size(), false);
    if (f.S < selected.size()) selected[f.S] = FList->item(int(i))->checkState() == Qt::Checked;
  }
}

bool ShowTransferSelect(const std::string& ATitle, std::vector<TTransferGroup>& AGroups) {
  TfrmTransferSelect dlg(ATitle, AGroups);
  CenterOver(&dlg, DialogOwner());
  // Cancel or closing the window leaves AGroups as the caller passed it.
  if (dlg.exec() != QDialog::Accepted) return false;
  dlg.WriteBack(AGroups);
  return true;
}
