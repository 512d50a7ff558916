#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(ego, m) {
  m.doc() = "Constrained EGO driver for OpenMDAO problems under MPI.";
}
