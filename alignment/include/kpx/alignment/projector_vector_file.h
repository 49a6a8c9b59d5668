// The projector vector outside memory: the alignment sections of the
// settings files and Pjvect.dat, the plain-text copy of the current vector
// from which the working alignment is rebuilt when Projector.ini has lost
// it.
//
// Pjvect.dat (Data directory), one value per line: the local date and time
// of writing, the thirteen model parameters X ... fz, RESULT, RMS, IND,
// ALIGN_ID, SETTING, STATUS.
#pragma once

#include <string>

#include "kpx/config/settings.h"
#include "kpx/platform/clock.h"
#include "kpx/projection/projector_vector.h"

namespace kpx::alignment {

inline constexpr const char* kDateTimeFormat = "%d/%02d/%02d-%02d:%02d:%02d";
inline constexpr const char* kPjvectValueFormat = "%.12f\n";
inline constexpr const char* kPjvectIntegerFormat = "%d\n";
inline constexpr const char* kPjvectTextFormat = "%s\n";
// An empty alignment name is written and reported as this.
inline constexpr const char* kNoAlignmentName = "NULL";

// "year/month/day-hour:minute:second" of t, the Date/Time of a vector.
std::string DateTimeText(const platform::LocalTime& t);

// The vector record of an alignment section and back. AlignVars travels in
// the record's note; the iteration count and the angular RMS have no key.
projection::ProjectorVector VectorFromSection(const config::AlignmentSection& s);
config::AlignmentSection SectionFromVector(const projection::ProjectorVector& v);

// Writes Pjvect.dat from scratch, as a platform::ReplacementFile: the new
// file whole, or the old one as it was. False when it cannot be written, or
// when a value is not a finite number (nothing is written then).
bool WriteProjectorVectorFile(const projection::ProjectorVector& v);

// Reads Pjvect.dat into the section's fields. 0 on success; -1, leaving the
// section as it was, when the file is missing, holds a zero byte or does not
// hold every value as a finite number.
int ReadProjectorVectorFile(config::AlignmentSection& section);

}  // namespace kpx::alignment
