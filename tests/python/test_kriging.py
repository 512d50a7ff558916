"""The Kriging model from Python: NumPy arrays in and out, SMT's keyword names."""

import numpy as np
import pytest

from tarnwick.base.ego import Kriging


@pytest.fixture
def model():
    xlimits = np.array([[-2.0, 2.0], [10.0, 20.0]])
    rng = np.random.default_rng(0)
    x = xlimits[:, 0] + (xlimits[:, 1] - xlimits[:, 0]) * rng.random((15, 2))
    kriging = Kriging(xlimits=xlimits)
    kriging.set_training_values(x, np.sin(2.0 * x[:, 0]) + 0.1 * x[:, 1])  # 1-D values: one per row
    kriging.train()
    return kriging, x


def test_trained_model_interpolates_and_returns_columns(model):
    kriging, x = model
    mean = kriging.predict_values(x)
    assert mean.shape == (15, 1)
    np.testing.assert_allclose(mean[:, 0], np.sin(2.0 * x[:, 0]) + 0.1 * x[:, 1], atol=1e-6)
    variance = kriging.predict_variances(x)
    assert variance.shape == (15, 1)
    np.testing.assert_allclose(variance, 0.0, atol=1e-9)
    # One design as a 1-D array is one row, as np.atleast_2d makes it.
    assert kriging.predict_values(np.array([0.3, 12.0])).shape == (1, 1)


def test_gradients_agree_with_finite_differences(model):
    kriging, _ = model
    point = np.array([[0.4, 14.0]])
    gradient = kriging.predict_variance_gradient(point)
    assert gradient.shape == (2, 1)
    for k, h in ((0, 1e-5), (1, 1e-4)):
        step = np.zeros((1, 2))
        step[0, k] = h
        mean_slope = (kriging.predict_values(point + step) - kriging.predict_values(point - step))[0, 0] / (2 * h)
        variance_slope = (kriging.predict_variances(point + step) - kriging.predict_variances(point - step))[0, 0] / (2 * h)
        assert kriging.predict_derivatives(point, kx=k)[0, 0] == pytest.approx(mean_slope, rel=1e-4, abs=1e-7)
        assert gradient[k, 0] == pytest.approx(variance_slope, rel=1e-4, abs=1e-9)


def test_errors_reach_python_as_their_kinds():
    kriging = Kriging(xlimits=[[0.0, 1.0]])
    with pytest.raises(RuntimeError, match="not trained"):
        kriging.predict_values([[0.5]])
    with pytest.raises(ValueError, match="must have 1 columns; got 2"):
        kriging.set_training_values(np.zeros((3, 2)), np.zeros(3))
    kriging.set_training_values([[0.0], [0.5], [1.0]], [[1.0], [2.0], [0.0]])
    kriging.train()
    with pytest.raises(ValueError, match=r"must lie in \[0, 1\); got 1"):
        kriging.predict_derivatives([[0.5]], kx=1)
