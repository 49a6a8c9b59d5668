#include "kpx/alignment/projector_vector_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <vector>

#include "kpx/alignment/fitter.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"

namespace kpx::alignment {
namespace {

// The file is small; a longer one is not ours.
constexpr size_t kMostFileBytes = 64 * 1024;
// Date, thirteen parameters, RESULT, RMS, IND before the name.
constexpr size_t kTokensBeforeName = 17;

bool ParseReal(const std::string& token, double& value) {
  errno = 0;
  char* end = nullptr;
  const long double v = std::strtold(token.c_str(), &end);
  if (end == token.c_str() || *end != '\0' || errno == ERANGE) return false;
  if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<double>::max()) return false;
  value = static_cast<double>(v);
  return true;
}

bool ParseInt(const std::string& token, int& value) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(token.c_str(), &end, 10);
  if (end == token.c_str() || *end != '\0' || errno == ERANGE) return false;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

std::string DateTimeText(const platform::LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, kDateTimeFormat, t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

projection::ProjectorVector VectorFromSection(const config::AlignmentSection& s) {
  projection::ProjectorVector v;
  v.X = s.px, v.Y = s.py, v.Z = s.pz;
  v.omega = s.omega, v.phi = s.phi, v.kappa = s.kappa;
  v.alpha = s.alpha, v.beta = s.beta, v.epsilon = s.epsilon, v.gamma = s.gamma, v.rho = s.rho;
  v.fy = s.fy, v.fz = s.fz;
  v.rms = s.rms;
  v.ind = s.ind;
  v.result = s.result;
  v.setting = s.setting;
  v.status = s.status;
  v.note = s.alignVars;
  v.id = s.alignId;
  v.dts = s.dateTime;
  return v;
}

config::AlignmentSection SectionFromVector(const projection::ProjectorVector& v) {
  config::AlignmentSection s;
  s.px = v.X, s.py = v.Y, s.pz = v.Z;
  s.omega = v.omega, s.phi = v.phi, s.kappa = v.kappa;
  s.alpha = v.alpha, s.beta = v.beta, s.epsilon = v.epsilon, s.gamma = v.gamma, s.rho = v.rho;
  s.fy = v.fy, s.fz = v.fz;
  s.rms = v.rms;
  s.ind = v.ind;
  s.result = v.result;
  s.setting = v.setting;
  s.status = v.status;
  s.alignVars = v.note;
  s.alignId = v.id;
  s.dateTime = v.dts;
  return s;
}

bool WriteProjectorVectorFile(const projection::ProjectorVector& v) {
  if (!IsFinite(v) || !std::isfinite(v.rms) || !std::isfinite(v.ind)) return false;
  // The start-up fallback when Projector.ini has lost the alignment: a kill
  // in the middle of a write must leave the last one, not an empty file.
  platform::ReplacementFile f(paths::GetFilePath(paths::kPjvect));
  if (!f) return false;
  std::FILE* out = f.get();
  bool ok = std::fprintf(out, kPjvectTextFormat, DateTimeText(platform::GetLocalTime()).c_str()) > 0;
  for (int i = 0; i < projection::kModelParameterCount; ++i)
    ok &= std::fprintf(out, kPjvectValueFormat, projection::ModelParameter(v, i)) > 0;
  ok &= std::fprintf(out, kPjvectIntegerFormat, v.result) > 0;
  ok &= std::fprintf(out, kPjvectValueFormat, v.rms) > 0;
  ok &= std::fprintf(out, kPjvectValueFormat, v.ind) > 0;
  ok &= std::fprintf(out, kPjvectTextFormat, v.id.empty() ? kNoAlignmentName : v.id.c_str()) > 0;
  ok &= std::fprintf(out, kPjvectIntegerFormat, v.setting) > 0;
  ok &= std::fprintf(out, kPjvectIntegerFormat, v.status) > 0;
  return ok && f.Commit();
}

int ReadProjectorVectorFile(config::AlignmentSection& section) {
  std::string text;
  const std::string& path = paths::GetFilePath(paths::kPjvect);
  if (!platform::IsRegularFile(path) || !platform::ReadTextFile(path, text)) return -1;
  // A zero byte is no text: a name holding one could not be written back.
  if (text.size() > kMostFileBytes || text.find('\0') != std::string::npos) return -1;
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  // The name is one token as written; a name with blanks in it (the whole
  // line of ALIGN_START) is taken whole: SETTING and STATUS are the last two.
  if (tokens.size() < kTokensBeforeName + 3) return -1;
  projection::ProjectorVector v;
  for (int i = 0; i < projection::kModelParameterCount; ++i) {
    if (!ParseReal(tokens[1 + static_cast<size_t>(i)], projection::ModelParameter(v, i))) return -1;
  }
  int result = 0, setting = 0, status = 0;
  double rms = 0, ind = 0;
  if (!ParseInt(tokens[14], result) || !ParseReal(tokens[15], rms) || !ParseReal(tokens[16], ind) ||
      !ParseInt(tokens[tokens.size() - 2], setting) || !ParseInt(tokens.back(), status))
    return -1;
  std::string name = tokens[kTokensBeforeName];
  for (size_t i = kTokensBeforeName + 1; i + 2 < tokens.size(); ++i) name += " " + tokens[i];

  config::AlignmentSection s = SectionFromVector(v);
  s.dateTime = tokens[0];
  s.result = result;
  s.rms = rms;
  s.ind = ind;
  s.alignId = name;
  s.setting = setting;
  s.status = status;
  s.alignVars = section.alignVars;  // not in the file
  section = s;
  return 0;
}

}  // namespace kpx::alignment
