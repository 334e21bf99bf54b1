# Signs the client package of this version as a release: OUT_DIR/zelvo_<version>_<arch>.deb
# becomes OUT_DIR/zelvo_<version>_<arch>.deb.signed, the file an operator publishes on the
# update server (the .deb followed by the publisher's signature trailer).
#
#   cmake -DSIGNER=zelvo-sign -DKEY=private.pem -DPUBLIC=release-key.pub -DOUT_DIR=dir
#         -DVERSION=1.0.0.0 -P SignRelease.cmake
#
# The result is checked against the public key the package installs, so a release signed with a
# key the clients do not hold is never left beside the packages.
foreach(var SIGNER KEY PUBLIC OUT_DIR VERSION)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "SignRelease.cmake needs -D${var}=...")
    endif()
endforeach()

file(GLOB debs "${OUT_DIR}/zelvo_${VERSION}_*.deb")
if(NOT debs)
    message(FATAL_ERROR "no zelvo_${VERSION}_*.deb in ${OUT_DIR} to sign")
endif()
foreach(deb ${debs})
    set(release "${deb}.signed")
    file(REMOVE "${release}")
    execute_process(COMMAND ${SIGNER} sign --key ${KEY} --kind release --file-version ${VERSION}
                            ${deb} ${release} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "zelvo-sign could not sign ${deb}")
    endif()
    execute_process(COMMAND ${SIGNER} verify --public ${PUBLIC} ${release}
                    RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
        file(REMOVE "${release}")
        message(FATAL_ERROR "the signed release does not verify against ${PUBLIC}: the signing "
                            "key is not the one whose public half the package installs")
    endif()
    message(STATUS "signed release: ${release}")
endforeach()
