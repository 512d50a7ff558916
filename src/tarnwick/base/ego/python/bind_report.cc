// The report methods and attributes of ego_optimizer.

#include "tarnwick/base/ego/python/py_optimizer.h"

namespace tarnwick::ego::python {

void bind_report(OptimizerClass& /*cls*/) {}

}  // namespace tarnwick::ego::python
