// Groups 1-3: the alignment sections.
#include <cstddef>
#include <span>
#include <string>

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
constexpr const char* kMissingProblem = " is missing";
constexpr const char* kNotFiniteProblem = " is not a finite number";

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

// The keys read as reals, in the order of the file: the vector's thirteen
// values, then (after AlignVars and RESULT) RMS and IND.
struct RealKey {
  const char* key;
  double AlignmentSection::*field;
};
constexpr RealKey kRealKeys[] = {
    {"PX", &AlignmentSection::px},           {"PY", &AlignmentSection::py},
    {"PZ", &AlignmentSection::pz},           {"OMEGA", &AlignmentSection::omega},
    {"PHI", &AlignmentSection::phi},         {"KAPPA", &AlignmentSection::kappa},
    {"ALPHA", &AlignmentSection::alpha},     {"BETA", &AlignmentSection::beta},
    {"EPSILON", &AlignmentSection::epsilon}, {"GAMMA", &AlignmentSection::gamma},
    {"RHO", &AlignmentSection::rho},         {"FY", &AlignmentSection::fy},
    {"FZ", &AlignmentSection::fz},           {"RMS", &AlignmentSection::rms},
    {"IND", &AlignmentSection::ind},
};
constexpr size_t kVectorKeyCount = 13;  // PX ... FZ
constexpr std::span<const RealKey> kVectorKeys = std::span(kRealKeys).first(kVectorKeyCount);
constexpr std::span<const RealKey> kQualityKeys = std::span(kRealKeys).subspan(kVectorKeyCount);

}  // namespace

int ReadAlignmentGroup(int group, std::string_view iniPath, AlignmentSection& r,
                       Settings& settings) {
  const char* section = SectionName(group);
  SectionReader in(iniPath, section);
  AlignmentSection read = r;
  in.String("Date/Time", read.dateTime);
  for (const RealKey& k : kRealKeys) in.Real(k.key, read.*k.field);
  if (group != 3) {
    in.Int("RESULT", read.result);
    in.String("AlignVars", read.alignVars);
    if (!in.String("ALIGN_ID", read.alignId)) read.alignId = kNullId;
    in.Int("SETTING", read.setting);
    in.Int("STATUS", read.status);
  }
  // A value that is no number spoils the vector it belongs to: the section
  // is taken as missing, so that its fallback applies as for a missing one,
  // rather than a vector assembled from this section and the last.
  const bool refused = in.refused() > 0;
  const bool complete = !refused && in.charsRead() >= kMinSectionChars;
  if (!refused) {
    r = read;
    if (group != 3) settings.currentAlignId = r.alignId;
  }
  if (complete) return kSettingsOk;
  if (group == 3) log::Log(0, true, kUnableToRead, section, std::string(iniPath).c_str());
  return kSectionIncomplete;
}

std::string VectorSectionProblem(int group, std::string_view iniPath) {
  SectionReader in(iniPath, SectionName(group));
  for (const RealKey& k : kRealKeys) {
    double value = 0;
    if (!in.Real(k.key, value))
      return std::string(k.key) + (in.refused() > 0 ? kNotFiniteProblem : kMissingProblem);
  }
  return {};
}

int WriteAlignmentGroup(int group, std::string_view iniPath, const AlignmentSection& r,
                        const Settings& settings) {
  // The file holds inches when the job works in millimetres.
  const double lengthDivisor = settings.uom == 0 ? kMmPerInch : 1.0;
  SectionWriter out(iniPath, SectionName(group));
  out.String("Date/Time", r.dateTime);
  for (const RealKey& k : kVectorKeys) {
    const bool length = k.field == &AlignmentSection::fy || k.field == &AlignmentSection::fz;
    out.Real(k.key, length ? r.*k.field / lengthDivisor : r.*k.field);
  }
  out.String("AlignVars", r.alignVars);
  out.Int("RESULT", r.result);
  for (const RealKey& k : kQualityKeys) out.Real(k.key, r.*k.field);
  out.String("ALIGN_ID", r.alignId);
  out.Int("SETTING", r.setting);
  out.Int("STATUS", r.status);
  const std::string host = platform::HostName();
  const int serialKeys = host.empty() ? 0 : 1;
  if (serialKeys > 0) out.String(kSerialKey, host);
  return out.Commit() - serialKeys >= kMinSectionWrites ? kSettingsOk : kSettingsFailed;
}

}  // namespace kpx::config::detail
