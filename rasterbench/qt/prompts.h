// What the window asks of the operator besides its menus: message boxes and
// the name to save a scan under. A program shows real boxes; a test puts in
// one that records what it was shown and answers at once.
#pragma once

#include <QString>
#include <QWidget>

namespace kpx::rasterbench {

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void ShowMessage(QWidget* parent, const QString& caption, const QString& text) = 0;
  // The file name stem to save under; empty when the operator cancels.
  virtual QString AskSaveName(QWidget* parent) = 0;
};

// Message boxes and the save-file dialog.
class DialogPrompts : public Prompts {
 public:
  void ShowMessage(QWidget* parent, const QString& caption, const QString& text) override;
  QString AskSaveName(QWidget* parent) override;
};

}  // namespace kpx::rasterbench
