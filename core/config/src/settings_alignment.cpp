// Groups 1-3: the alignment sections.
#include <cstddef>

#include "kpx/config/settings.h"
#include "kpx/log/log.h"
#include "kpx/platform/system.h"
#include "settings_groups.h"
#include "settings_io.h"

namespace kpx::config::detail {
namespace {

constexpr const char* kUnableToRead = "Unable To Read %s from file %s\n";
constexpr const char* kNullId = "NULL";
constexpr const char* kSerialKey = "Serial#";

// Fewer characters than this over all keys of a section means the section
// is missing or nearly empty.
constexpr std::size_t kMinSectionChars = 50;
// Of the 21 key writes before "Serial#", at least this many must succeed.
constexpr int kMinSectionWrites = 19;

constexpr double kMmPerInch = 25.4;

const char* SectionName(int group) {
  switch (group) {
    case 1: return "INITIAL_ALIGNMENT";
    case 2: return "FINAL_ALIGNMENT";
    default: return "KPX_FACTORY_CALIBRATION";
  }
}

void ReadProjectorVector(SectionReader& in, AlignmentSection& r) {
  in.Real("PX", r.px);
  in.Real("PY", r.py);
  in.Real("PZ", r.pz);
  in.Real("OMEGA", r.omega);
  in.Real("PHI", r.phi);
  in.Real("KAPPA", r.kappa);
  in.Real("ALPHA", r.alpha);
  in.Real("BETA", r.beta);
  in.Real("EPSILON", r.epsilon);
  in.Real("GAMMA", r.gamma);
  in.Real("RHO", r.rho);
  in.Real("FY", r.fy);
  in.Real("FZ", r.fz);
}

}  // namespace

int ReadAlignmentGroup(int group, std::string_view iniPath, AlignmentSection& r,
                       Settings& settings) {
  const char* section = SectionName(group);
  SectionReader in(iniPath, section);
  in.String("Date/Time", r.dateTime);
  ReadProjectorVector(in, r);
  in.Real("RMS", r.rms);
  in.Real("IND", r.ind);
  if (group != 3) {
    in.Int("RESULT", r.result);
    in.String("AlignVars", r.alignVars);
    if (!in.String("ALIGN_ID", r.alignId)) r.alignId = kNullId;
    settings.currentAlignId = r.alignId;
    in.Int("SETTING", r.setting);
    in.Int("STATUS", r.status);
  }
  if (in.charsRead() >= kMinSectionChars) return kSettingsOk;
  if (group == 3) log::Log(0, true, kUnableToRead, section, std::string(iniPath).c_str());
  return kSectionIncomplete;
}

int WriteAlignmentGroup(int group, std::string_view iniPath, const AlignmentSection& r,
                        const Settings& settings) {
  // The file holds inches when the job works in millimetres.
  const double lengthDivisor = settings.uom == 0 ? kMmPerInch : 1.0;
  SectionWriter out(iniPath, SectionName(group));
  out.String("Date/Time", r.dateTime);
  out.Real("PX", r.px);
  out.Real("PY", r.py);
  out.Real("PZ", r.pz);
  out.Real("OMEGA", r.omega);
  out.Real("PHI", r.phi);
  out.Real("KAPPA", r.kappa);
  out.Real("ALPHA", r.alpha);
  out.Real("BETA", r.beta);
  out.Real("EPSILON", r.epsilon);
  out.Real("GAMMA", r.gamma);
  out.Real("RHO", r.rho);
  out.Real("FY", r.fy / lengthDivisor);
  out.Real("FZ", r.fz / lengthDivisor);
  out.String("AlignVars", r.alignVars);
  out.Int("RESULT", r.result);
  out.Real("RMS", r.rms);
  out.Real("IND", r.ind);
  out.String("ALIGN_ID", r.alignId);
  out.Int("SETTING", r.setting);
  out.Int("STATUS", r.status);
  const bool ok = out.succeeded() >= kMinSectionWrites;
  const std::string host = platform::HostName();
  if (!host.empty()) out.String(kSerialKey, host);
  return ok ? kSettingsOk : kSettingsFailed;
}

}  // namespace kpx::config::detail
