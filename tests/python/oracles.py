"""SciPy references that tests and benchmarks compare the optimizer with."""

import numpy as np
from scipy.optimize import LinearConstraint, linprog, minimize


def normalized_system(optimizer):
    """The LP rows in normalized coordinates, built here from the affine model."""
    xlimits = optimizer.xlimits
    lower, ranges = xlimits[:, 0], xlimits[:, 1] - xlimits[:, 0]
    A, offset = optimizer.linear_matrix, optimizer.linear_offset
    low, high = optimizer.linear_lower, optimizer.linear_upper
    matrix, shift = A * ranges, A @ lower + offset
    equal = np.isfinite(low) & np.isfinite(high) & np.isclose(low, high)
    upper_rows = np.isfinite(high) & ~equal
    lower_rows = np.isfinite(low) & ~equal
    a_ub = np.vstack([matrix[upper_rows], -matrix[lower_rows]])
    b_ub = np.concatenate([high[upper_rows] - shift[upper_rows], shift[lower_rows] - low[lower_rows]])
    a_eq, b_eq = matrix[equal], low[equal] - shift[equal]
    return (a_ub if len(a_ub) else None, b_ub if len(b_ub) else None,
            a_eq if len(a_eq) else None, b_eq if len(b_eq) else None)


def scipy_transform(optimizer, latent):
    """The conditional interval transform of every latent row, on linprog's HiGHS (normalized designs)."""
    a_ub, b_ub, a_eq, b_eq = normalized_system(optimizer)
    n = optimizer.xlimits.shape[0]
    independent = optimizer.independent_indices
    independent = np.arange(n) if independent is None else independent
    rows = []
    for i, u in enumerate(latent):
        bounds = [(0.0, 1.0)] * n
        for k, coordinate in enumerate(independent):
            c = np.zeros(n)
            c[coordinate] = 1.0
            lo = linprog(c, A_ub=a_ub, b_ub=b_ub, A_eq=a_eq, b_eq=b_eq, bounds=bounds, method="highs")
            hi = linprog(-c, A_ub=a_ub, b_ub=b_ub, A_eq=a_eq, b_eq=b_eq, bounds=bounds, method="highs")
            if not (lo.success and hi.success):
                raise RuntimeError(f"interval LP failed for sample {i + 1}")
            low, high = np.clip(lo.fun, 0, 1), np.clip(-hi.fun, 0, 1)
            value = 0.5 * (low + high) if high <= low + 1e-10 else low + u[k] * (high - low)
            bounds[coordinate] = (value, value)
        completion = linprog(np.zeros(n), A_ub=a_ub, b_ub=b_ub, A_eq=a_eq, b_eq=b_eq, bounds=bounds, method="highs")
        rows.append(np.clip(completion.x, 0, 1))
    return np.array(rows)


def scipy_slsqp_search(opt, starts):
    """SciPy's SLSQP from each start on the optimizer's surrogates: (success, predicted feasible, EI) per start."""
    scaler = opt.objective_scaler
    constraints = [LinearConstraint(*group) for group in opt._internal_scipy_linear_constraints()]
    constraints += opt._scipy_nonlinear_constraints(True)
    out = []
    for start in starts:
        result = minimize(lambda z: -scaler * opt.ei(opt._unscale_internal_design(z))[0],
                          opt._scale_internal_design(start),
                          jac=lambda z: -scaler * opt._ei_gradient(opt._unscale_internal_design(z)) / opt.x_scaler,
                          method="SLSQP", bounds=opt.internal_xlimits, constraints=constraints,
                          options={"ftol": opt.ei_tol, "maxiter": 100, "eps": 1.0e-6})
        x = opt._unscale_internal_design(result.x)
        out.append((bool(result.success), opt._is_predicted_feasible(x), opt.ei(x)[0], result.nit, result.nfev))
    return out
