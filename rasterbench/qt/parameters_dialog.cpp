/*
 * Fills a form with the document's current scan parameters and, on OK, turns the typed texts back
 * into a parameter set. The values are copied once while the dialog is built, so a later change in
 * the document does not reach a dialog that is already open. On acceptance the texts are parsed
 * together and stored in one call; if parsing fails, the reason goes to the operator through
 * prompts_.
 */
#include "parameters_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

namespace kpx::rasterbench {

ParametersDialog::ParametersDialog(RasterBenchDoc& doc, Prompts& prompts, QWidget* parent)
    : QDialog(parent), doc_(doc), prompts_(prompts) {
  setWindowTitle("Scan Parameters");
  const ScanParameters p = doc_.Parameters();
  auto field = [this](int value) {
    // The dialog is the parent, so Qt deletes the field along with it.
    auto* e = new QLineEdit(QString::number(value), this);
    return e;
  };
  xSize_ = field(p.xSize);
  ySize_ = field(p.ySize);
  pixelSize_ = field(p.pixelSize);
  outputLevel_ = field(p.outputLevel);
  angle_ = field(p.angle);
  vertical_ = new QCheckBox("Vertical Scan", this);
  vertical_->setChecked(p.vertical);
  interlace_ = new QCheckBox("Interlace (prescan)", this);
  interlace_->setChecked(p.interlace);

  auto* form = new QFormLayout;
  form->addRow("X Scan size (laser steps):", xSize_);
  form->addRow("Y Scan size (laser steps):", ySize_);
  form->addRow("Pixel size (laser steps - 0 = auto):", pixelSize_);
  form->addRow(vertical_);
  form->addRow(interlace_);
  form->addRow("Output Level (0/1/2):", outputLevel_);
  form->addRow("Angle to look for (degrees):", angle_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // accept is virtual and overridden below, so OK may leave the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &ParametersDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ParametersDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

// An id outside these five gives null, and so does a check box's id: Field(1003) is null while
// Check(1003) is the vertical box.
QLineEdit* ParametersDialog::Field(int control) const {
  switch (control) {
    case 1001: return xSize_;
    case 1004: return ySize_;
    case 1000: return pixelSize_;
    case 1010: return outputLevel_;
    case 1011: return angle_;
    default: return nullptr;
  }
}

QCheckBox* ParametersDialog::Check(int control) const {
  switch (control) {
    case 1003: return vertical_;
    case 1012: return interlace_;
    default: return nullptr;
  }
}

void ParametersDialog::accept() {
  ParameterTexts t;
  t.xSize = xSize_->text().toStdString();
  t.ySize = ySize_->text().toStdString();
  t.pixelSize = pixelSize_->text().toStdString();
  t.outputLevel = outputLevel_->text().toStdString();
  t.angle = angle_->text().toStdString();
  t.vertical = vertical_->isChecked();
  t.interlace = interlace_->isChecked();
  std::string error;
  const std::optional<ScanParameters> p = ParseParameters(t, error);
  if (!p) {
    // The dialog stays open with what was typed, so nothing is lost.
    prompts_.ShowMessage(this, "Scan Parameters", QString::fromStdString(error));
    return;
  }
  // Storing comes before closing, so the new values are in place once the dialog reports
  // acceptance.
  doc_.SetParameters(*p);
  QDialog::accept();
}

}  // namespace kpx::rasterbench
