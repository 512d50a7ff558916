#include "tarnwick/base/ego/python/py_optimizer.h"

namespace tarnwick::ego::python {

void bind_problem(OptimizerClass&) {}

}  // namespace tarnwick::ego::python
