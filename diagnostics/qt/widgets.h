// The small helpers the Diagnostics window's files share: controls made with
// their object names (by which the tests find them) and the file names the
// operator types or picks.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <string>

#include "kpx/diagnostics/software_transfer.h"
#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"

namespace kpx::diagnostics {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

inline QPushButton* MakeButton(QWidget* parent, const QString& caption, const char* name) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

inline QLineEdit* MakeField(QWidget* parent, const QString& text, const char* name) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  return e;
}

inline QLabel* MakeLabel(QWidget* parent, const QString& text, const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  if (name) l->setObjectName(name);
  return l;
}

// A Windows-spelled name the operator typed, or a file the dialog chose on
// this machine, as the name the program keeps.
inline QString Chosen(const QString& native) { return Q(platform::ResolveClientPath(S(native))); }

inline bool Opens(const QString& path) {
  if (path.trimmed().isEmpty()) return false;
  return OpensAsProgramImage(S(path));
}

}  // namespace kpx::diagnostics
