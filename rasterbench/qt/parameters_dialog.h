// The "Scan Parameters" dialog: OK stores every field in the document (after
// checking them all), Cancel stores none.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

#include "kpx/rasterbench/rasterbench_doc.h"
#include "prompts.h"

namespace kpx::rasterbench {

class ParametersDialog : public QDialog {
  Q_OBJECT

 public:
  ParametersDialog(RasterBenchDoc& doc, Prompts& prompts, QWidget* parent = nullptr);

  // The field of a control id (1001, 1004, 1000, 1010, 1011), the check
  // boxes of 1003 and 1012.
  QLineEdit* Field(int control) const;
  QCheckBox* Check(int control) const;

  void accept() override;

 private:
  RasterBenchDoc& doc_;
  Prompts& prompts_;
  QLineEdit *xSize_, *ySize_, *pixelSize_, *outputLevel_, *angle_;
  QCheckBox *vertical_, *interlace_;
};

}  // namespace kpx::rasterbench
