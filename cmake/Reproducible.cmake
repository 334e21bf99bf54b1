# Builds that do not depend on where they happen: the compiler records every path below the
# source and the build folder relative to them, in debug information, __FILE__ and the
# sanitizers' texts, so two build folders of one commit give the same object files and, with
# them, the same Build IDs. The later of two matching maps wins, so the build folder (which may
# lie inside the source folder) comes last. The package rules add the rest (file times from the
# changelog, see packaging/Packaging.cmake).
file(RELATIVE_PATH zelvo_source_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(zelvo_source_from_build)
    # Ninja names the sources of a build folder inside the tree relatively ("../client/...").
    add_compile_options(-ffile-prefix-map=${zelvo_source_from_build}/=)
endif()
add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
