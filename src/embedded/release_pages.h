#pragma once
/// Giving back the memory pages of embedded model files once their weights are copied out.
#include "models/model_file.h"

namespace vestrel {

/// Tells the operating system that this process no longer needs the pages that lie wholly
/// inside the files of `table`. A service's constructor reads each file once, into the one
/// copy of its weights that its networks use; without this the pages it read would stay
/// resident beside that copy. The bytes stay valid: a later read (another constructor)
/// brings the pages back from the module file. Only an optimisation: a refusal is ignored.
void release_model_pages(ModelFileTable table);

}  // namespace vestrel
