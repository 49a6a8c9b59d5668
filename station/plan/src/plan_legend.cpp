/*
 * Puts the plan's facts into words and paints the legend strip. Legend works down from the top
 * with a running y that its row helpers advance, leaving out the ply and drawn rows when the scene
 * has none. The hover lines and the key hint are placed up from the bottom edge instead, so they
 * stay put whatever the rows above take.
 */
#include <QFontMetricsF>
#include <cmath>

#include "kpx/station/plan_view.h"
#include "plan_paint.h"

namespace kpx::station::paint {
namespace {

using C = PlanColors;

constexpr double kLegendRow = 18;

}  // namespace

// One line for a target without a discrepancy, three with one. The verdict uses the unrounded
// length: 0.00503 against a tolerance of 0.005 reads 0.0050 and still says beyond.
QStringList TargetText(const PlanTarget& t, double tolerance) {
  QStringList lines{QString::fromStdString(t.name) + ": " + TargetStateText(t.state)};
  if (!t.hasDiscrepancy) return lines;
  lines << QString("discrepancy %1 in, %2")
               .arg(DiscrepancyLength(t), 0, 'f', 4)
               .arg(WithinTolerance(t, tolerance) ? "within" : "beyond the tolerance");
  lines << QString("dx %1 dy %2 dz %3")
               .arg(t.discrepancy.x, 0, 'f', 4)
               .arg(t.discrepancy.y, 0, 'f', 4)
               .arg(t.discrepancy.z, 0, 'f', 4);
  return lines;
}

QStringList PositionText(const PlanPoint& p) {
  return {QString("x %1  y %2  z %3").arg(p.x, 0, 'f', 3).arg(p.y, 0, 'f', 3).arg(p.z, 0, 'f', 3)};
}

QString AxisName(const PlanPoint& axis) {
  const struct {
    PlanPoint v;
    const char* name;
  } named[] = {{{1, 0, 0}, "X"}, {{0, 1, 0}, "Y"}, {{0, 0, 1}, "Z"}};
  for (const auto& n : named) {
    const double d = axis.x * n.v.x + axis.y * n.v.y + axis.z * n.v.z;
    // For a unit vector the dot product reaches 1 or -1 just along that axis, with 1e-9 left for
    // rounding. (0, 0, -1) gives "-Z"; (0, 0.6, 0.8) matches none and is written out as (0.00,
    // 0.60, 0.80).
    if (std::fabs(d) > 1 - 1e-9) return d > 0 ? QString(n.name) : "-" + QString(n.name);
  }
  return QString("(%1, %2, %3)").arg(axis.x, 0, 'f', 2).arg(axis.y, 0, 'f', 2).arg(axis.z, 0, 'f', 2);
}

void Legend(QPainter& p, const QRectF& area, const LegendFacts& facts,
            const std::vector<PlanProjector>& projectors) {
  p.fillRect(area, QColor::fromRgba(C::kLegendBackground));
  const double x = area.left() + 12, textX = x + 30;
  double y = area.top() + 18;
  // Text is elided to this width: a strip 190 pixels wide leaves 190 - 42 - 6 = 142.
  const double room = area.right() - textX - 6;
  // Moves y to the next row, so a row's symbol has to be drawn before this is called.
  auto row = [&](const QString& text) {
    p.setPen(Pen(C::kText));
    p.drawText(QPointF(textX, y + 4), QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, room));
    y += kLegendRow;
  };
  auto lineRow = [&](QRgb color, double width, Qt::PenStyle style, const QString& text) {
    p.setPen(Pen(color, width, style));
    p.drawLine(QPointF(x, y), QPointF(x + 22, y));
    row(text);
  };
  p.setPen(Pen(C::kText));
  p.drawText(QPointF(x, y + 4), facts.orientation);
  y += kLegendRow * 1.5;
  if (facts.anyPlies) {
    lineRow(C::kCurrentLayer, 2,  Qt::SolidLine,
            facts.currentLayer >= 0 ? QString("layer %1 (projected)").arg(facts.currentLayer)
                                    : QString("no layer projected"));
    lineRow(C::kOtherLayer, 2, Qt::SolidLine, "other layers");
  }
  if (facts.anyDrawn) lineRow(C::kDrawn, 2, Qt::SolidLine, "drawn by the head");
  for (size_t i = 0; i < projectors.size(); ++i)
    lineRow(C::kFields[i % 4], 1.5, Qt::DashLine,
            QString::fromStdString(projectors[i].name) + ": field of view");
  y += kLegendRow / 2;
  for (TargetState s : {TargetState::NotScanned, TargetState::Found, TargetState::NotFound,
                        TargetState::LeftOut}) {
    // Centred on the 22-pixel length of the line samples above, to keep the symbols in one column.
    Marker(p, QPointF(x + 11, y), s, PlanView::kMarkerRadius);
    row(QString("target ") + TargetStateText(s));
  }
  y += kLegendRow / 2;
  const double r = kToleranceRadiusPixels;
  p.setPen(QPen(Faded(C::kWithinTolerance, 150), 1));
  p.drawEllipse(QPointF(x + r, y + r), r, r);
  // Two sample arrows with r = 20: this one goes 12 right and 12 up, about 17 pixels, and ends
  // inside the circle; the next goes 28 right and 16 down, about 32, and ends outside.
  ArrowLine(p, QPointF(x + r, y + r), QPointF(x + r + 0.6 * r, y + 0.4 * r), C::kWithinTolerance);
  ArrowLine(p, QPointF(x + r, y + r), QPointF(x + 2.4 * r, y + 1.8 * r), C::kBeyondTolerance);
  const double textLeft = x + 2 * r + 14;
  // ArrowLine left its own colour in the painter; the texts down to the hint rely on this pen.
  p.setPen(Pen(C::kText));
  p.drawText(QPointF(textLeft, y + 6),
             facts.tolerance > 0 ? "tolerance " + Inches(facts.tolerance) : QString("no tolerance"));
  p.drawText(QPointF(textLeft, y + 6 + kLegendRow),
             QString("arrows x%1").arg(facts.arrowMagnification, 0, 'g', 3));
  y += 2 * r + kLegendRow;
  // Counted back from the hint so that the last hover line sits one and a half rows above it: two
  // lines start 57 and 39 pixels above the bottom, the hint 12.
  double hoverY = area.bottom() - 12 - kLegendRow * (facts.hover.size() + 0.5);
  for (const QString& line : facts.hover) {
    p.drawText(QPointF(x, hoverY), QFontMetricsF(p.font()).elidedText(line, Qt::ElideRight, area.width() - 18));
    hoverY += kLegendRow;
  }
  p.drawText(QPointF(x, area.bottom() - 12), "wheel zoom, drag pan, F fit");
}

}  // namespace kpx::station::paint
