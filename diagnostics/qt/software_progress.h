// The window "Loading Embedded Software" of the Diagnostics program: it runs
// the program loader's transfer on its own thread and shows its progress
// every 100 ms.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

#include "kpx/diagnostics/hardware.h"
#include "kpx/diagnostics/software_transfer.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kpx::diagnostics {

// "Loading Embedded Software".
class SoftwareProgress : public QDialog {
  Q_OBJECT
 public:
  SoftwareProgress(std::shared_ptr<ControllerLink> link, const QString& path, MessageSink messages,
                   QWidget* parent = nullptr);
  ~SoftwareProgress() override;
  bool Succeeded() const;
  bool Ended() const;
  // Escape and the title bar's close button cancel as the Cancel button does.
  void reject() override;

 private:
  void Tick();
  void CancelPressed();

  std::unique_ptr<SoftwareTransfer> transfer_;
  QLabel* bytes_;
  QLabel* percent_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  QPushButton* done_;
  QTimer* timer_;
  bool ended_ = false;
};

}  // namespace kpx::diagnostics
