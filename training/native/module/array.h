#pragma once
/// `Array`: a C-contiguous block of numbers that Python reads through the buffer protocol
/// (numpy.asarray(a) shares it, no copy), and reading such blocks from Python.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/python.h"

namespace vestrel::train::py {

/// A new Array owning `values` (moved in, not copied), of shape [rows, cols], or [rows] when
/// cols is 0. Requires: values.size() == rows * max(cols, 1).
PyObject* make_array(std::vector<float> values, std::size_t rows, std::size_t cols);
PyObject* make_array(std::vector<std::int64_t> values, std::size_t rows, std::size_t cols);
PyObject* make_array(std::vector<std::uint8_t> values, std::size_t rows, std::size_t cols);

/// The rows of a 2-D C-contiguous buffer of `cols` columns (numpy float32, int64): a
/// TypeError / ValueError naming `name` otherwise, and for a negative integer.
std::vector<std::vector<float>> float_rows(PyObject* obj, std::size_t cols, const char* name);
std::vector<std::vector<std::uint64_t>> index_rows(PyObject* obj, std::size_t cols, const char* name);
/// The same for uint8 or int64 entries (codes).
std::vector<std::vector<std::uint64_t>> code_rows(PyObject* obj, std::size_t cols, const char* name);
/// A 1-D C-contiguous int64 buffer.
std::vector<std::int64_t> int64_values(PyObject* obj, const char* name);

/// Creates the Array type (once); null with the error set when that fails.
PyObject* array_type();

}  // namespace vestrel::train::py
