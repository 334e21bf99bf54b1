# cmake -DXGETTEXT=... -DMSGCMP=... -DSOURCE_DIR=... -DWORK_DIR=... -P CheckCatalogue.cmake
# Every text the sources pass to a Translate function as a literal (the interface texts through
# text::Translate, the skins' texts that tools/skingen draws) has an English translation.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/client/*.cpp ${SOURCE_DIR}/client/*.h ${SOURCE_DIR}/updater/*.cpp
    ${SOURCE_DIR}/updater/*.h ${SOURCE_DIR}/common/*.cpp ${SOURCE_DIR}/common/*.h
    ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/ui/*.cpp ${SOURCE_DIR}/ui/*.h)
list(FILTER sources EXCLUDE REGEX "/tests/")
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
    COMMAND ${XGETTEXT} -L C++ --from-code=UTF-8 --keyword=Translate --package-name=zelvo
            -o ${WORK_DIR}/zelvo.pot ${sources}
    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE extracted)
if(NOT extracted EQUAL 0)
    message(FATAL_ERROR "xgettext failed")
endif()
if(NOT EXISTS ${WORK_DIR}/zelvo.pot)
    message(FATAL_ERROR "xgettext found no text passed to text::Translate")
endif()
foreach(lang ${LANGUAGES})
    execute_process(COMMAND ${MSGCMP} ${SOURCE_DIR}/po/${lang}.po ${WORK_DIR}/zelvo.pot
                    RESULT_VARIABLE compared)
    if(NOT compared EQUAL 0)
        message(FATAL_ERROR "po/${lang}.po lacks texts of the sources (see above)")
    endif()
endforeach()
