# The program exports the engine's posting function and none of its own code (-P script:
# PROGRAM, NM). What else stands in its dynamic symbol table are the library instances and data
# that shared libraries bind into it.
execute_process(COMMAND ${NM} -D --defined-only ${PROGRAM} OUTPUT_VARIABLE exports
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${PROGRAM}")
endif()
if(NOT exports MATCHES " T NexloHost_PostMessage\n")
    message(FATAL_ERROR "NexloHost_PostMessage is not exported:\n${exports}")
endif()
string(REGEX MATCHALL "[^\n]* [TtDdBbRr] _ZN[0-9]*(ui|mainwnd|signing|skin)[^\n]*|[^\n]*C[A-Z][A-Za-z]*Dlg[^\n]*"
       own "${exports}")
if(own)
    message(FATAL_ERROR "the program exports its own code:\n${own}")
endif()
