#include "tarnwick/base/ego/sampling/ese.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "tarnwick/base/ego/problem/native_phase.h"

namespace tarnwick::ego {

namespace {

// Pairwise squared distances with their phi_p weights d^-p, kept up to date
// across exchanges so that a trial exchange costs O(rows).
class PhiPState {
 public:
  PhiPState(Eigen::MatrixXd points, double p) : x_(std::move(points)), half_p_(0.5 * p), inv_p_(1.0 / p) {
    const Eigen::Index n = x_.rows();
    d2_.setZero(n, n);
    w_.setZero(n, n);
    for (Eigen::Index i = 0; i < n; ++i) refresh_row(i);
    sum_ = full_sum();
  }

  const Eigen::MatrixXd& points() const { return x_; }
  double phi() const { return std::pow(sum_, inv_p_); }

  // phi_p after exchanging x(a, k) and x(b, k); nothing changes. Only the
  // distances from a and from b to the other rows change, and only through
  // column k.
  double trial(Eigen::Index a, Eigen::Index b, Eigen::Index k) const {
    const double xa = x_(a, k), xb = x_(b, k);
    double sum = sum_;
    for (Eigen::Index j = 0; j < x_.rows(); ++j) {
      if (j == a || j == b) continue;
      const double xj = x_(j, k);
      const double change = (xb - xj) * (xb - xj) - (xa - xj) * (xa - xj);
      sum += weight(d2_(a, j) + change) - w_(a, j) + weight(d2_(b, j) - change) - w_(b, j);
    }
    return std::pow(std::max(sum, 0.0), inv_p_);
  }

  void exchange(Eigen::Index a, Eigen::Index b, Eigen::Index k) {
    std::swap(x_(a, k), x_(b, k));
    refresh_row(a);
    refresh_row(b);
    sum_ = full_sum();  // exact again after every accepted move: no drift
  }

 private:
  // d^-p from a squared distance d^2; a coincident pair weighs +inf.
  double weight(double squared) const {
    squared = std::max(squared, 0.0);
    if (half_p_ == 5.0) {
      const double s2 = squared * squared;
      return 1.0 / (s2 * s2 * squared);
    }
    return std::pow(squared, -half_p_);
  }

  void refresh_row(Eigen::Index i) {
    for (Eigen::Index j = 0; j < x_.rows(); ++j) {
      if (j == i) continue;
      const double squared = (x_.row(i) - x_.row(j)).squaredNorm();
      d2_(i, j) = d2_(j, i) = squared;
      w_(i, j) = w_(j, i) = weight(squared);
    }
  }

  double full_sum() const {
    double sum = 0.0;
    for (Eigen::Index j = 0; j < x_.rows(); ++j)
      for (Eigen::Index i = j + 1; i < x_.rows(); ++i) sum += w_(i, j);
    return sum;
  }

  Eigen::MatrixXd x_;
  Eigen::MatrixXd d2_;  ///< squared pairwise distances, symmetric
  Eigen::MatrixXd w_;   ///< d2_^(-p/2), symmetric, diagonal unused
  double sum_ = 0.0;    ///< phi_p^p: sum of w_ over pairs i < j
  double half_p_;
  double inv_p_;
};

// Threshold rule of the outer loop: in an improving stretch, lower T while
// moves are accepted without all of them improving; else raise it. While
// exploring, raise T quickly when hardly anything is accepted and lower it
// slowly when nearly everything is.
double adapt_threshold(double threshold, bool improved, int accepted, int improvements, int steps) {
  const double acceptance = static_cast<double>(accepted) / steps;
  if (improved) {
    if (acceptance > 0.1 && improvements < accepted) return 0.8 * threshold;
    if (acceptance > 0.1 && improvements == accepted) return threshold;
    return threshold / 0.8;
  }
  if (acceptance < 0.1) return threshold / 0.7;
  if (acceptance > 0.8) return 0.9 * threshold;
  return threshold;
}

}  // namespace

EseSettings EseSettings::for_dimension(Eigen::Index dimension) {
  EseSettings settings;
  settings.outer_loop = static_cast<int>(std::min<Eigen::Index>(static_cast<Eigen::Index>(1.5 * dimension), 30));
  settings.inner_loop = static_cast<int>(std::min<Eigen::Index>(20 * dimension, 100));
  return settings;
}

double phi_p(const Eigen::MatrixXd& points, double p) { return PhiPState(points, p).phi(); }

Eigen::MatrixXd enhanced_stochastic_evolution(const Eigen::MatrixXd& start, RandomStream& stream,
                                              const EseSettings& given) {
  const Eigen::Index n = start.rows(), dimension = start.cols();
  if (n < 2 || dimension < 1) return start;
  EseSettings settings = given;
  const EseSettings defaults = EseSettings::for_dimension(dimension);
  if (settings.outer_loop <= 0) settings.outer_loop = std::max(defaults.outer_loop, 1);
  if (settings.inner_loop <= 0) settings.inner_loop = defaults.inner_loop;

  PhiPState current(start, settings.p);
  double phi_current = current.phi();
  Eigen::MatrixXd best = start;
  double phi_best = phi_current;
  double threshold = settings.initial_threshold_factor * phi_current;

  for (int outer = 0; outer < settings.outer_loop; ++outer) {
    const double phi_best_before = phi_best;
    int accepted = 0, improvements = 0;
    for (int step = 0; step < settings.inner_loop; ++step) {
      check_for_interrupt();
      const Eigen::Index column = step % dimension;
      // The best of J random exchanges within the column.
      double phi_try = std::numeric_limits<double>::infinity();
      Eigen::Index try_a = 0, try_b = 1;
      for (int j = 0; j < settings.exchanges_per_step; ++j) {
        const auto a = static_cast<Eigen::Index>(stream.below(static_cast<std::uint64_t>(n)));
        auto b = static_cast<Eigen::Index>(stream.below(static_cast<std::uint64_t>(n - 1)));
        if (b >= a) ++b;  // two distinct rows
        const double phi = current.trial(a, b, column);
        if (phi < phi_try) { phi_try = phi; try_a = a; try_b = b; }
      }
      if (phi_try - phi_current <= threshold * stream.uniform()) {
        current.exchange(try_a, try_b, column);
        phi_current = current.phi();
        ++accepted;
        if (phi_current < phi_best) {
          best = current.points();
          phi_best = phi_current;
          ++improvements;
        }
      }
    }
    const bool improved = phi_best_before - phi_best > settings.improvement_tol;
    threshold = adapt_threshold(threshold, improved, accepted, improvements, settings.inner_loop);
  }
  return best;
}

}  // namespace tarnwick::ego
