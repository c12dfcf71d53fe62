#pragma once
// Medians and spreads of interleaved pairs: each pair is one run of the measured program and one
// of its floor, taken back to back (in alternating order), so a load that comes and goes on the
// machine falls on both. The ratio is taken within each pair; its median is the figure, its
// quartiles and extremes the spread.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The value at fraction q (0..1) of the sorted values, by linear interpolation; -1 when empty.
inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}
inline double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

struct Pairs {
  std::vector<double> ours, floor;
  void Add(double a, double b) {
    if (a < 0 || b < 0) return;  // a run that failed counts for neither side
    ours.push_back(a);
    floor.push_back(b);
  }
  std::vector<double> Ratios() const {
    std::vector<double> r;
    for (size_t i = 0; i < ours.size(); ++i) r.push_back(ours[i] / floor[i]);
    return r;
  }
};

// One line a script can read:
//   <label>: ours <median> <unit> [p25-p75]; floor <median> <unit> [p25-p75]; ratio <median> [p25-p75] [min-max]; pairs
//   N
inline void PrintPairs(const std::string& label, const Pairs& p, const char* unit) {
  const std::vector<double> r = p.Ratios();
  std::printf(
      "%s: ours %.2f %s [%.2f-%.2f]; floor %.2f %s [%.2f-%.2f]; ratio %.2f [%.2f-%.2f] [%.2f-%.2f]; pairs %zu\n",
      label.c_str(), Median(p.ours), unit, Quantile(p.ours, 0.25), Quantile(p.ours, 0.75), Median(p.floor), unit,
      Quantile(p.floor, 0.25), Quantile(p.floor, 0.75), Median(r), Quantile(r, 0.25), Quantile(r, 0.75), Quantile(r, 0),
      Quantile(r, 1), r.size());
  std::fflush(stdout);
}

}  // namespace bench
