# The distribution's hardening for every program and library: stack protector, fortified libc
# calls, position-independent executables, read-only relocations with immediate binding, and
# control-flow protection where the compiler has it. The engine and the server parse datagrams
# from the internet, so these apply to every build type.
#
# _FORTIFY_SOURCE needs optimisation and replaces the very calls the address sanitizer
# intercepts, so sanitized, fuzzing and unoptimised builds go without it.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES C CXX)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)

check_cxx_compiler_flag(-fcf-protection=full ZELVO_HAVE_CF_PROTECTION)
if(ZELVO_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection=full)
endif()

set(ZELVO_FORTIFY OFF)
if(NOT ZELVO_SANITIZE AND NOT ZELVO_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(ZELVO_FORTIFY ON)
    # -U first: a _FORTIFY_SOURCE from the environment's flags would otherwise be redefined.
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()
