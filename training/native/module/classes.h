#pragma once
// The engine types of the training extension, one per service.
#include "module/python.h"

namespace vestrel::train::py {

PyObject* make_linear_function_engine_type();
PyObject* make_permutation_engine_type();
PyObject* make_clifford_engine_type();
PyObject* make_pauli_engine_type();

}  // namespace vestrel::train::py
