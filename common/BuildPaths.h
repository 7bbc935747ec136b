// The folders this build was configured with: the project's source tree, its build tree and the
// official schema packages. CMake writes their values into one source file of the build tree
// (library build_paths), so no other object holds a path of this clone and ccache can reuse
// every other object in a clone in another folder. Targets that use them get this header
// included by the build (fisco_use_build_paths in cmake/FiscoTargets.cmake).
#pragma once

namespace fb::build {

const char* SourceDir();
const char* BinaryDir();
const char* SchemasDir();

}  // namespace fb::build

#define FISCO_SOURCE_DIR (::fb::build::SourceDir())
#define FISCO_BINARY_DIR (::fb::build::BinaryDir())
#define FISCO_SCHEMAS_DIR (::fb::build::SchemasDir())
