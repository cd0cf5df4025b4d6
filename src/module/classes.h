#pragma once
/// The five classes of the module, each made by its own file. Each function returns a
/// new reference to a new type object, or null with the error set.
#include "module/python.h"

namespace vestrel::py {

PyObject* make_circuit_routing_type();
PyObject* make_clifford_synthesis_type();
PyObject* make_permutation_synthesis_type();
PyObject* make_linear_function_synthesis_type();
PyObject* make_pauli_synthesis_type();

}  // namespace vestrel::py
