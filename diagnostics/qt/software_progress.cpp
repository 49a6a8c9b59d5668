/*
 * Shows the progress of a software transfer that runs in the background. The constructor builds
 * the widgets, starts the transfer and then a timer, and each Tick copies one snapshot of the
 * progress into the labels and the bar. The timer stops when the transfer reports its end, which
 * swaps Cancel for Done, or when the operator cancels. Either way ended_ becomes true.
 */
#include "software_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "widgets.h"

namespace kpx::diagnostics {
namespace {
constexpr int kProgressPeriodMs = 100;
constexpr int kCancelWaitMs = 500;
}  // namespace

SoftwareProgress::SoftwareProgress(std::shared_ptr<ControllerLink> link, const QString& path, MessageSink messages,
                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName("progress");
  setWindowTitle("Loading Embedded Software");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeLabel(this, "Sending " + path + " to the embedded processor.", "progress.file"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName("progress.bar");
  bar_->setRange(0, 100);
  bar_->setValue(0);
  layout->addWidget(bar_);
  bytes_ = MakeLabel(this, "Transferred 0 bytes out of unknown bytes.", "progress.bytes");
  percent_ = MakeLabel(this, "0% Completed", "progress.percent");
  layout->addWidget(bytes_);
  layout->addWidget(percent_);
  auto* row = new QHBoxLayout;
  cancel_ = MakeButton(this, "Cancel", "progress.cancel");
  done_ = MakeButton(this, "Done", "progress.done");
  done_->hide();
  row->addStretch();
  row->addWidget(cancel_);
  row->addWidget(done_);
  layout->addLayout(row);
  connect(cancel_, &QPushButton::clicked, this, &SoftwareProgress::CancelPressed);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);

  transfer_ = std::make_unique<SoftwareTransfer>(std::move(link), S(path), std::move(messages));
  transfer_->Start();
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &SoftwareProgress::Tick);
  timer_->start(kProgressPeriodMs);
}

SoftwareProgress::~SoftwareProgress() = default;

bool SoftwareProgress::Succeeded() const { return transfer_->Progress().success; }
bool SoftwareProgress::Ended() const { return ended_; }

void SoftwareProgress::Tick() {
  const TransferProgress p = transfer_->Progress();
  if (p.finished) {
    cancel_->hide();
    done_->show();
    timer_->stop();
    ended_ = true;
  }
  // This also runs on the tick that sees the end, so the final counts are shown before the timer
  // falls silent.
  bytes_->setText(Q(SoftwareTransfer::BytesText(p)));
  percent_->setText(Q(SoftwareTransfer::PercentText(p)));
  // While the length is 0 the bar stays where it is, which also avoids a division by zero. 1502 of
  // 3004 bytes gives 50.
  if (p.length > 0) bar_->setValue(static_cast<int>(std::min<long>(p.sent * 100 / p.length, 100)));
}

void SoftwareProgress::CancelPressed() {
  // A thread that does not end in time finishes its current exchange on its
  // own and is joined when this window goes.
  if (!ended_) transfer_->Cancel(kCancelWaitMs);
  timer_->stop();
  ended_ = true;
  // The call is qualified because the override of reject() calls CancelPressed; a plain reject()
  // here would recurse without end.
  QDialog::reject();
}

void SoftwareProgress::reject() { CancelPressed(); }

}  // namespace kpx::diagnostics
