#pragma once
// Linear rows far from unit size, brought to it by a power of two.
//
// A row whose largest coefficient (in magnitude) lies outside
// [2^-12, 2^12] is divided by the power of two that brings that
// coefficient to [0.5, 1), and its bounds with it: the row holds at the same
// designs, a power of two changes no digit of its values, and rows of
// ordinary size stay exactly as they are. Solvers with absolute tolerances
// (Clp's 1e-9, SLSQP's ftol on the constraint violation) then see the rows at
// comparable sizes, and products of a huge row's entries do not overflow.
// Zero rows and rows with a non-finite entry stay as they are.

#include <Eigen/Dense>
#include <initializer_list>

namespace tarnwick::ego {

// The exponent e such that row / 2^e is of unit size as above; 0 for a row
// of ordinary size, a zero row or a row with a non-finite entry.
int far_row_exponent(const Eigen::Ref<const Eigen::RowVectorXd>& row);

// Divides every row of rows far from unit size, and the same entry of each
// vector of bounds (one entry per row), by its power of two.
void bring_rows_to_unit_size(Eigen::MatrixXd& rows, std::initializer_list<Eigen::VectorXd*> bounds);

}  // namespace tarnwick::ego
