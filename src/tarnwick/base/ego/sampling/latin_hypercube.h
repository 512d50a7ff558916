#pragma once
// Latent Latin hypercubes: `count` points in a box, each column cut into
// `count` equal strata with exactly one point per stratum.
//
//   "ese"  a random Latin hypercube improved by the enhanced stochastic
//          evolutionary algorithm (Jin, Chen and Sudjianto, 2005): exchanges
//          of two entries within one column, kept when they lower phi_p
//          (ese.h);
//   "cm"   centred maximin: every point at the centre of its strata; of
//          several random centred hypercubes, the one whose smallest
//          pairwise distance is largest.
//
// The points depend only on (box, criterion, seed, count, cell position):
// every call draws from a fresh stream seeded with `seed`.

#include <Eigen/Dense>
#include <string>

namespace tarnwick::ego {

enum class LhsCriterion { ese, cm };

// Where "cm" places each point within its cell. `random` keeps the cells of
// the centred hypercube of the same seed and moves every point to a uniform
// position inside its cell, drawn from the same stream after the maximin
// choice. A one-column centred hypercube of n points is the same for every
// seed (the n cell centres); the random positions are what lets such a
// column give sets that avoid known designs. "ese" places its points at
// random within their cells anyway and ignores this.
enum class CellPosition { centre, random };

// ValueError naming the text for anything but "ese" and "cm".
LhsCriterion lhs_criterion(const std::string& text);

// count x dimension points in the unit box [0, 1)^dimension.
Eigen::MatrixXd unit_latin_hypercube(Eigen::Index count, Eigen::Index dimension, LhsCriterion criterion,
                                     long long seed, CellPosition position = CellPosition::centre);

// The generator of one box, criterion and seed.
class LatinHypercube {
 public:
  // xlimits: one row (lower, upper) per column of the points. ValueError for
  // an unknown criterion or an xlimits without two columns.
  LatinHypercube(Eigen::MatrixXd xlimits, const std::string& criterion, long long seed,
                 CellPosition position = CellPosition::centre);

  // count x rows(xlimits) points, column j in [xlimits(j, 0), xlimits(j, 1)].
  // ValueError for a negative count.
  Eigen::MatrixXd operator()(long long count) const;

  const Eigen::MatrixXd& xlimits() const { return xlimits_; }
  const std::string& criterion_text() const { return criterion_text_; }
  long long seed() const { return seed_; }

 private:
  Eigen::MatrixXd xlimits_;
  std::string criterion_text_;
  LhsCriterion criterion_;
  long long seed_;
  CellPosition position_;
};

}  // namespace tarnwick::ego
