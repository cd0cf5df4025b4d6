#pragma once
/// The inverse of a permutation given as a list P mapping x to P[x].
#include "common/model_description.h"

namespace vestrel {

/// The indices 0..m-1 sorted stably by P[index]. For a true permutation the result Q has
/// Q[P[i]] = i; any list is accepted (repeated values keep their index order).
Permutation inverse_permutation(const Permutation& p);

}  // namespace vestrel
