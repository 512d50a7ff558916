"""The inputs and outputs a component's compute sees (stand-in).

vector["x"] is the variable's float64 array in its declared shape (a scalar
has shape (1,)); assigning to vector["x"] writes the value in place.
"""

import numpy as np


class Vector:
    def __init__(self, arrays, read_only=False):
        self._arrays = arrays  # local name -> ndarray
        self.read_only = read_only

    def __getitem__(self, name):
        return self._arrays[name]

    def __setitem__(self, name, value):
        if self.read_only:
            raise ValueError(f"Attempt to set value of '{name}' in input vector when it is read only.")
        target = self._arrays[name]
        target.reshape(-1)[:] = np.asarray(value, dtype=float).ravel()

    def __contains__(self, name):
        return name in self._arrays

    def __iter__(self):
        return iter(self._arrays)

    def keys(self):
        return self._arrays.keys()

    def values(self):
        return self._arrays.values()

    def items(self):
        return self._arrays.items()


class Jacobian:
    """partials[of, wrt] of a component's compute_partials: (of size, wrt size) blocks."""

    def __init__(self, sizes):
        self._sizes = sizes  # local name -> size
        self._blocks = {}

    def __getitem__(self, key):
        return self._blocks[key]

    def __setitem__(self, key, value):
        of, wrt = key
        shape = (self._sizes[of], self._sizes[wrt])
        value = np.asarray(value, dtype=float)
        self._blocks[key] = np.broadcast_to(value, shape).copy() if value.size == 1 else value.reshape(shape)

    def __contains__(self, key):
        return key in self._blocks
