# Shared build helpers: subfolder discovery, tests, fuzz targets, staging.

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(zelvo_add_subdirectories)
    file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# zelvo_add_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [PROPERTIES ...])
# One GoogleTest executable; every TEST becomes its own CTest case.
function(zelvo_add_gtest)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main
                                            Threads::Threads)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(props TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "ZELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        # A second variable goes through ENVIRONMENT_MODIFICATION: test discovery splits lists.
        ENVIRONMENT_MODIFICATION "ZELVO_STAGE_DIR=set:${ZELVO_STAGE_DIR}")
    if(T_LABELS)
        list(APPEND props LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${T_NAME}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${props} ${T_PROPERTIES})
endfunction()

# zelvo_add_fuzzer(NAME name SOURCES ... [LIBS ...] [CORPUS dir])
# fuzz/found/<name> keeps what longer runs found: `./run fuzz` merges every input that reaches new
# code into it, and every run (and the test) reads it with the corpus.
# With ZELVO_FUZZ the target is a libFuzzer binary (run briefly by ./run test); otherwise
# it links a deterministic driver that feeds the corpus, mutations of it and random buffers,
# and runs as an ordinary test (so the sanitizer build exercises every parser too).
function(zelvo_add_fuzzer)
    cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
    set(F_GROW ${PROJECT_SOURCE_DIR}/fuzz/found/${F_NAME})
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    if(ZELVO_FUZZ)
        target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
        target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
        set_property(GLOBAL APPEND PROPERTY ZELVO_FUZZERS ${F_NAME})
        if(F_CORPUS)
            set_property(GLOBAL APPEND PROPERTY ZELVO_FUZZER_CORPORA "${F_NAME}=${F_CORPUS}")
        endif()
        set_property(GLOBAL APPEND PROPERTY ZELVO_FUZZER_GROWN "${F_NAME}=${F_GROW}")
    else()
        target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/driver/StandaloneFuzzMain.cpp)
        add_test(NAME fuzz.${F_NAME} COMMAND ${F_NAME} ${F_CORPUS} ${F_GROW})
        set_tests_properties(fuzz.${F_NAME} PROPERTIES TIMEOUT 300 LABELS fuzz)
    endif()
endfunction()

# Writes the list of libFuzzer targets for ./run ("binary<TAB>corpus<TAB>grow", "-" for none;
# tabs, since the folders may hold blanks) and adds
# the "fuzzers" target that builds them.
function(zelvo_finish_fuzzers)
    get_property(fuzzers GLOBAL PROPERTY ZELVO_FUZZERS)
    get_property(corpora GLOBAL PROPERTY ZELVO_FUZZER_CORPORA)
    get_property(grown GLOBAL PROPERTY ZELVO_FUZZER_GROWN)
    set(lines "")
    foreach(f ${fuzzers})
        set(corpus "-")
        set(grow "-")
        foreach(entry ${corpora})
            if(entry MATCHES "^${f}=(.*)$")
                set(corpus ${CMAKE_MATCH_1})
            endif()
        endforeach()
        foreach(entry ${grown})
            if(entry MATCHES "^${f}=(.*)$")
                set(grow ${CMAKE_MATCH_1})
            endif()
        endforeach()
        string(APPEND lines "$<TARGET_FILE:${f}>\t${corpus}\t${grow}\n")
    endforeach()
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.txt CONTENT "${lines}")
    if(fuzzers)
        add_custom_target(fuzzers DEPENDS ${fuzzers})
    else()
        add_custom_target(fuzzers)
    endif()
endfunction()

# zelvo_stage_program(target [SUBDIR dir]): the target's output lands in the staged program folder.
function(zelvo_stage_program target)
    cmake_parse_arguments(S "" "SUBDIR" "" ${ARGN})
    set(dir ${ZELVO_STAGE_DIR})
    if(S_SUBDIR)
        set(dir ${ZELVO_STAGE_DIR}/${S_SUBDIR})
    endif()
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${dir}
        LIBRARY_OUTPUT_DIRECTORY ${dir})
endfunction()
