#pragma once
/// Synthesized circuits as Python sees them: a list of (name, (q0, q1), (index, sign))
/// tuples, shared by CliffordSynthesis and PauliSynthesis.
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "clifford/gate.h"
#include "module/convert.h"

namespace vestrel::py {

inline PyObject* gates_to_python(const std::vector<Gate>& gates) {
    using Tuple = std::tuple<std::string, std::pair<std::uint64_t, std::uint64_t>, std::pair<std::uint64_t, std::int8_t>>;
    Ref list(check(PyList_New(static_cast<Py_ssize_t>(gates.size()))));
    for (std::size_t i = 0; i < gates.size(); ++i) {
        const Gate& g = gates[i];
        PyObject* item = Converter<Tuple>::to(Tuple{std::string(gate_name_text(g.name)), g.qubits, g.parameter});
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
}

}  // namespace vestrel::py
