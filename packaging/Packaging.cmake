# Install rules and the Debian packages (CPack, one package per component):
#   zelvo         the client's program folder /opt/zelvo, its configuration under /etc/opt/zelvo,
#                 the desktop and autostart entries and the icons; the maintainer scripts make the
#                 machine-wide shared data folders and the installed-version file.
#   nexlo-server  the reference update server for operators, with its systemd unit and the
#                 template of the site's /etc/default file; it depends on nexlo-tools.
#   nexlo-tools   the release tools for publishers (zelvo-sign, nexlo and the engine library it
#                 loads) and the publishing notes.
# Destinations are relative to the install prefix, which the packages set to "/".
#
#   cmake --build <build> --target package_debs    writes the .deb files into <build>/packages,
#                                                  and the signed release of the client beside them

set(ZELVO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ZELVO_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
# The version of both packages, which is also the installed version the client compares with.
set(ZELVO_PACKAGE_VERSION ${PROJECT_VERSION})

# The release history: CHANGELOG at the root, newest release first, in Debian's changelog format,
# is both packages' changelog. Its newest entry must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG zelvo_changelog_head LIMIT_COUNT 1)
if(NOT zelvo_changelog_head MATCHES "^zelvo \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "CHANGELOG begins with \"${zelvo_changelog_head}\"; its newest entry "
                        "must be version ${PROJECT_VERSION}")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG zelvo_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" zelvo_release_stamp "${zelvo_changelog_trailer}")
# The Maintainer field of the packages: by default whoever signed the newest release off in
# CHANGELOG, so every builder's packages are the same; a build for another team names its own.
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" zelvo_changelog_signoff "${zelvo_changelog_trailer}")
set(ZELVO_PACKAGE_MAINTAINER "${zelvo_changelog_signoff}" CACHE STRING
    "Maintainer of the Debian packages (\"Name <address>\"); default: the newest CHANGELOG sign-off")
execute_process(COMMAND date -u -d "${zelvo_release_stamp}" +%s
                OUTPUT_VARIABLE ZELVO_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE date_rc)
execute_process(COMMAND date -u -d "${zelvo_release_stamp}" +%Y-%m-%d
                OUTPUT_VARIABLE ZELVO_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT date_rc EQUAL 0)
    message(FATAL_ERROR "CHANGELOG's newest trailer has no readable date: ${zelvo_changelog_trailer}")
endif()

# Where the project lives: the packages' Homepage and the AppStream metainfo's.
set(ZELVO_HOMEPAGE "https://zelvo.orvex.example/" CACHE STRING "Homepage of the packages")

# The publisher's public key that verifies downloaded installers. By default the key the build
# staged (the demo key pair of the build folder); a release build names the real one. Only the
# public half is ever installed: the private key stays with the publisher.
set(ZELVO_RELEASE_PUBLIC_KEY "" CACHE FILEPATH
    "Public key (PEM) that the packages install to verify installers; empty: the staged one")
set(zelvo_release_key "")
if(ZELVO_RELEASE_PUBLIC_KEY)
    set(zelvo_release_key ${ZELVO_RELEASE_PUBLIC_KEY})
elseif(TARGET zelvo_release_key)
    set(zelvo_release_key ${ZELVO_STAGE_DIR}/release-key.pub)
endif()

# What the maintainer scripts of both packages share (substituted for @ZELVO_RETIRE_CONFFILE@).
file(READ ${ZELVO_PACKAGING_DIR}/RetireConffile.sh ZELVO_RETIRE_CONFFILE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${ZELVO_PACKAGING_DIR}/RetireConffile.sh)

set(zelvo_programs_present TRUE)
foreach(t Zelvo Nexlo Ravelo zelvo_skin)
    if(NOT TARGET ${t})
        set(zelvo_programs_present FALSE)
    endif()
endforeach()

# ---- zelvo: the program folder ------------------------------------------------------------------

if(zelvo_programs_present)
    install(TARGETS Zelvo RUNTIME DESTINATION opt/zelvo COMPONENT zelvo)
    install(TARGETS Nexlo LIBRARY DESTINATION opt/zelvo COMPONENT zelvo)
    install(TARGETS Ravelo RUNTIME DESTINATION opt/zelvo/Ravelo COMPONENT zelvo)
    # The skins drawn by zelvo_skin (a target of the build, so they exist before installing).
    install(FILES ${ZELVO_STAGE_DIR}/theme.xml DESTINATION opt/zelvo COMPONENT zelvo)
    install(DIRECTORY ${ZELVO_STAGE_DIR}/skin DESTINATION opt/zelvo COMPONENT zelvo)
    install(FILES ${ZELVO_STAGE_DIR}/Ravelo/theme.xml DESTINATION opt/zelvo/Ravelo COMPONENT zelvo)
    install(DIRECTORY ${ZELVO_STAGE_DIR}/Ravelo/skin DESTINATION opt/zelvo/Ravelo COMPONENT zelvo)
    # The catalogues of the user interface's texts, compiled by zelvo_catalogues.
    foreach(lang ${ZELVO_CATALOGUE_LANGUAGES})
        install(FILES ${ZELVO_STAGE_DIR}/locale/${lang}/LC_MESSAGES/zelvo.mo
                DESTINATION opt/zelvo/locale/${lang}/LC_MESSAGES COMPONENT zelvo)
    endforeach()

    # The configuration in layers: the shipped defaults live with the program (replaced by every
    # upgrade, so new defaults are read at once), and the site's own values in
    # /etc/opt/zelvo/site.ini, which postinst makes once from the template and never replaces;
    # the client lays them over the defaults. The program folder links to the site's file and
    # the key; the links are relative so the tree also works when unpacked under another root.
    install(FILES ${ZELVO_STAGE_DIR}/Configure.ini ${ZELVO_STAGE_DIR}/configureUrl.ini
            DESTINATION opt/zelvo COMPONENT zelvo)
    install(FILES ${ZELVO_PACKAGING_DIR}/zelvo/site.ini RENAME site-template.ini
            DESTINATION opt/zelvo COMPONENT zelvo)
    set(zelvo_conffiles /etc/xdg/autostart/zelvo.desktop)
    set(links ${ZELVO_PACKAGING_OUT}/links)
    file(MAKE_DIRECTORY ${links} ${links}/Ravelo)
    set(zelvo_linked site.ini)
    if(zelvo_release_key)
        list(APPEND zelvo_conffiles /etc/opt/zelvo/release-key.pub)
        install(FILES ${zelvo_release_key} RENAME release-key.pub DESTINATION etc/opt/zelvo
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT zelvo)
        list(APPEND zelvo_linked release-key.pub)
        file(CREATE_LINK ../../../etc/opt/zelvo/release-key.pub ${links}/Ravelo/release-key.pub
             SYMBOLIC)
        install(FILES ${links}/Ravelo/release-key.pub DESTINATION opt/zelvo/Ravelo COMPONENT zelvo)
    endif()
    foreach(name ${zelvo_linked})
        file(CREATE_LINK ../../etc/opt/zelvo/${name} ${links}/${name} SYMBOLIC)
        install(FILES ${links}/${name} DESTINATION opt/zelvo COMPONENT zelvo)
    endforeach()

    # The client's command for people: /usr/bin/zelvo, absolute (it crosses from /usr to /opt).
    file(MAKE_DIRECTORY ${links}/bin)
    file(CREATE_LINK /opt/zelvo/Zelvo ${links}/bin/zelvo SYMBOLIC)
    install(FILES ${links}/bin/zelvo DESTINATION usr/bin COMPONENT zelvo)

    # Desktop integration: the menu entry, the start at logon with the argument "1", the icons.
    install(FILES ${ZELVO_PACKAGING_DIR}/zelvo/zelvo.desktop
            DESTINATION usr/share/applications COMPONENT zelvo)
    install(FILES ${ZELVO_PACKAGING_DIR}/zelvo/zelvo-autostart.desktop RENAME zelvo.desktop
            DESTINATION etc/xdg/autostart COMPONENT zelvo)
    set(icons ${ZELVO_PACKAGING_OUT}/icons)
    set(skingen_run ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:skingen>)
    add_custom_command(
        OUTPUT ${icons}/hicolor/256x256/apps/zelvo.png
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${icons}
        COMMAND ${skingen_run} --icons ${icons}
        DEPENDS skingen
        COMMENT "Drawing the desktop icons into ${icons}"
        VERBATIM)
    add_custom_target(zelvo_icons ALL DEPENDS ${icons}/hicolor/256x256/apps/zelvo.png)
    install(DIRECTORY ${icons}/hicolor DESTINATION usr/share/icons COMPONENT zelvo)
    # What software centres show: the AppStream metainfo, named after its component id.
    set(ZELVO_APPSTREAM_ID example.orvex.Zelvo)
    configure_file(${ZELVO_PACKAGING_DIR}/zelvo/zelvo.metainfo.xml.in
                   ${ZELVO_PACKAGING_OUT}/zelvo/${ZELVO_APPSTREAM_ID}.metainfo.xml @ONLY)
    install(FILES ${ZELVO_PACKAGING_OUT}/zelvo/${ZELVO_APPSTREAM_ID}.metainfo.xml
            DESTINATION usr/share/metainfo COMPONENT zelvo)

    # The packaged self-update: the root helper that installs a signed release, and the polkit
    # action through which pkexec starts it.
    if(TARGET zelvo-install-update)
        install(TARGETS zelvo-install-update RUNTIME DESTINATION usr/libexec/zelvo
                COMPONENT zelvo)
        install(FILES ${ZELVO_PACKAGING_DIR}/zelvo/org.orvex.zelvo.install-update.policy
                DESTINATION usr/share/polkit-1/actions COMPONENT zelvo)
    endif()

    install(FILES ${ZELVO_PACKAGING_DIR}/zelvo/README.admin DESTINATION usr/share/doc/zelvo
            COMPONENT zelvo)
    install(FILES ${ZELVO_PACKAGING_DIR}/zelvo/lintian-overrides RENAME zelvo
            DESTINATION usr/share/lintian/overrides COMPONENT zelvo)

    # Maintainer scripts and the conffiles list.
    list(JOIN zelvo_conffiles "\n" zelvo_conffiles_text)
    file(WRITE ${ZELVO_PACKAGING_OUT}/zelvo/conffiles "${zelvo_conffiles_text}\n")
    foreach(script preinst postinst postrm)
        configure_file(${ZELVO_PACKAGING_DIR}/zelvo/${script}.in
                       ${ZELVO_PACKAGING_OUT}/zelvo/${script} @ONLY
                       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
endif()

# ---- nexlo-server: the update server for operators ------------------------------------------------

if(TARGET nexlo-server)
    install(TARGETS nexlo-server RUNTIME DESTINATION usr/sbin COMPONENT nexlo-server)
    install(FILES ${ZELVO_PACKAGING_DIR}/nexlo-server/nexlo-server.service
            DESTINATION lib/systemd/system COMPONENT nexlo-server)
    install(FILES ${ZELVO_PACKAGING_DIR}/nexlo-server/lintian-overrides RENAME nexlo-server
            DESTINATION usr/share/lintian/overrides COMPONENT nexlo-server)
    # The template of the site's /etc/default/nexlo-server, which postinst writes once.
    install(FILES ${ZELVO_PACKAGING_DIR}/nexlo-server/nexlo-server.default
            RENAME default-options DESTINATION usr/share/nexlo-server COMPONENT nexlo-server)
    configure_file(${ZELVO_PACKAGING_DIR}/nexlo-server/prerm
                   ${ZELVO_PACKAGING_OUT}/nexlo-server/prerm COPYONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    foreach(script preinst postinst postrm)
        configure_file(${ZELVO_PACKAGING_DIR}/nexlo-server/${script}.in
                       ${ZELVO_PACKAGING_OUT}/nexlo-server/${script} @ONLY
                       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
endif()

# ---- nexlo-tools: the release tools for publishers ---------------------------------------------

# The signer, and the command-line engine that seeds a new release; a publisher installs them
# without the server. The engine host loads the libNexlo.so beside its real path, so both live in
# one private folder.
set(zelvo_tools_present FALSE)
if(TARGET zelvo-sign AND TARGET nexlo AND TARGET Nexlo)
    set(zelvo_tools_present TRUE)
    install(TARGETS zelvo-sign RUNTIME DESTINATION usr/bin COMPONENT nexlo-tools)
    install(TARGETS nexlo RUNTIME DESTINATION usr/libexec/nexlo-tools COMPONENT nexlo-tools)
    install(TARGETS Nexlo LIBRARY DESTINATION usr/libexec/nexlo-tools COMPONENT nexlo-tools)
    file(MAKE_DIRECTORY ${ZELVO_PACKAGING_OUT}/links/bin)
    file(CREATE_LINK ../libexec/nexlo-tools/nexlo ${ZELVO_PACKAGING_OUT}/links/bin/nexlo SYMBOLIC)
    install(FILES ${ZELVO_PACKAGING_OUT}/links/bin/nexlo DESTINATION usr/bin COMPONENT nexlo-tools)
    install(FILES ${ZELVO_PACKAGING_DIR}/nexlo-server/PUBLISHING.md
            DESTINATION usr/share/doc/nexlo-tools COMPONENT nexlo-tools)
endif()

# ---- Shell completion: one script for every program, installed under each program's name ----

set(zelvo_completions "")
if(zelvo_programs_present)
    list(APPEND zelvo_completions zelvo:zelvo)
endif()
if(TARGET nexlo-server)
    list(APPEND zelvo_completions nexlo-server:nexlo-server)
endif()
if(zelvo_tools_present)
    list(APPEND zelvo_completions nexlo:nexlo-tools zelvo-sign:nexlo-tools)
endif()
foreach(entry ${zelvo_completions})
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 component)
    install(FILES ${ZELVO_PACKAGING_DIR}/completion.bash RENAME ${program}
            DESTINATION usr/share/bash-completion/completions COMPONENT ${component})
endforeach()

# ---- What every package carries: copyright, changelog, manual pages ----------------------------

set(docs ${ZELVO_PACKAGING_OUT}/doc)
configure_file(${ZELVO_PACKAGING_DIR}/copyright.in ${docs}/copyright @ONLY)
# Compressed as Debian wants them: the most, and without a time stamp, so a rebuild is identical.
# The newest entry is signed off by the packages' Maintainer, who builds this release (as dch
# signs with DEBFULLNAME and DEBEMAIL); the older entries keep their own sign-offs.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG)
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG zelvo_changelog)
string(FIND "${zelvo_changelog}" "\n -- " zelvo_signoff)
string(SUBSTRING "${zelvo_changelog}" 0 ${zelvo_signoff} zelvo_changelog_before)
string(SUBSTRING "${zelvo_changelog}" ${zelvo_signoff} -1 zelvo_changelog_after)
string(FIND "${zelvo_changelog_after}" ">  " zelvo_signoff_end)
math(EXPR zelvo_signoff_end "${zelvo_signoff_end} + 1")
string(SUBSTRING "${zelvo_changelog_after}" ${zelvo_signoff_end} -1 zelvo_changelog_after)
file(WRITE ${docs}/changelog.new
     "${zelvo_changelog_before}\n -- ${ZELVO_PACKAGE_MAINTAINER}${zelvo_changelog_after}")
# Rewritten only when it changes, so the compressed copy is made again only then.
file(COPY_FILE ${docs}/changelog.new ${docs}/changelog ONLY_IF_DIFFERENT)
add_custom_command(
    OUTPUT ${docs}/changelog.gz
    COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" gzip ${docs}/changelog ${docs}/changelog.gz
    DEPENDS ${docs}/changelog
    VERBATIM)
set(zelvo_doc_outputs ${docs}/changelog.gz)

# zelvo_man_page(TARGET PAGE SECTION DESCRIPTION COMPONENT): the page PAGE.SECTION of the program
# TARGET, made by help2man from its own --help and --version and the hand-written sections
# (FILES, ENVIRONMENT, EXIT STATUS, SEE ALSO) of packaging/man/PAGE.h2m, installed compressed
# for COMPONENT.
function(zelvo_man_page target name section description component)
    set(page ${ZELVO_PACKAGING_OUT}/man/${name}.${section})
    set(include ${ZELVO_PACKAGING_DIR}/man/${name}.h2m)
    add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELVO_PACKAGING_OUT}/man
        # Started by its name in its own folder: help2man garbles a path outside ASCII when
        # no UTF-8 locale is set, and finds no --help there.
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                SOURCE_DATE_EPOCH=${ZELVO_RELEASE_EPOCH}
                help2man --no-info --section=${section} --name=${description}
                --source=Orvex --include=${include} --output=${page}
                ./$<TARGET_FILE_NAME:${target}>
        COMMAND gzip -9nf ${page}
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        DEPENDS ${target} ${include}
        COMMENT "Writing the manual page ${name}.${section}"
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY ZELVO_MAN_PAGES ${page}.gz)
    install(FILES ${page}.gz DESTINATION usr/share/man/man${section} COMPONENT ${component})
endfunction()

find_program(ZELVO_HELP2MAN help2man)
set(zelvo_components "")
if(zelvo_programs_present)
    list(APPEND zelvo_components zelvo)
endif()
if(TARGET nexlo-server)
    list(APPEND zelvo_components nexlo-server)
endif()
if(zelvo_tools_present)
    list(APPEND zelvo_components nexlo-tools)
endif()
foreach(component ${zelvo_components})
    install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION usr/share/doc/${component}
            COMPONENT ${component})
endforeach()
if(ZELVO_HELP2MAN)
    # The client's page is that of its command /usr/bin/zelvo; Ravelo is started by the client
    # alone (zelvo(1) names it).
    if(zelvo_programs_present)
        zelvo_man_page(Zelvo zelvo 1 "desktop client of the coupon service" zelvo)
    endif()
    if(TARGET nexlo-server)
        zelvo_man_page(nexlo-server nexlo-server 8
                       "reference update server of the peer-to-peer update engine" nexlo-server)
    endif()
    if(zelvo_tools_present)
        zelvo_man_page(zelvo-sign zelvo-sign 1 "sign and verify release installers" nexlo-tools)
        zelvo_man_page(nexlo nexlo 1 "command-line host of the peer-to-peer update engine"
                       nexlo-tools)
    endif()
endif()
# The format of the catalogue's release.ini, for whoever writes one.
if(zelvo_tools_present)
    set(release_page ${ZELVO_PACKAGING_OUT}/man/release.ini.5)
    configure_file(${ZELVO_PACKAGING_DIR}/man/release.ini.5 ${release_page} @ONLY)
    add_custom_command(
        OUTPUT ${release_page}.gz
        COMMAND sh -c "gzip -9n <\"$1\" >\"$1.gz\"" gzip ${release_page}
        DEPENDS ${release_page}
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY ZELVO_MAN_PAGES ${release_page}.gz)
    install(FILES ${release_page}.gz DESTINATION usr/share/man/man5 COMPONENT nexlo-tools)
endif()
get_property(zelvo_man_pages GLOBAL PROPERTY ZELVO_MAN_PAGES)
add_custom_target(zelvo_package_docs ALL DEPENDS ${zelvo_doc_outputs} ${zelvo_man_pages})

# ---- CPack ----------------------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VENDOR "Orvex")
set(CPACK_PACKAGE_VERSION ${ZELVO_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${zelvo_components})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZELVO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# Signing binds the cryptography library at run time (common/signing/CryptoLibrary.h), so
# dpkg-shlibdeps does not see it: the package that holds it, found from the library built against.
get_filename_component(zelvo_crypto_file "${OPENSSL_CRYPTO_LIBRARY}" REALPATH)
execute_process(COMMAND dpkg-query -S "${zelvo_crypto_file}" OUTPUT_VARIABLE zelvo_crypto_owner
                ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[^:,]+" zelvo_crypto_package "${zelvo_crypto_owner}")
if(NOT zelvo_crypto_package)
    set(zelvo_crypto_package libssl3)
endif()

set(CPACK_DEBIAN_ZELVO_PACKAGE_NAME zelvo)
set(CPACK_DEBIAN_ZELVO_PACKAGE_SECTION web)
# Beyond the libraries the programs link (computed by dpkg-shlibdeps, libgtk-3-0 and
# libwebkit2gtk-4.1-0 among them): TLS for the web view's HTTPS pages and certificates for the
# client's own HTTP request; the cryptography library for the signatures.
# pkexec and apt install a downloaded release (the updater's "set up now"). The menu, the message
# boxes and the skins' captions are Chinese under zh_CN: without a font that has those glyphs
# they draw as boxes, so one is a dependency.
set(CPACK_DEBIAN_ZELVO_PACKAGE_DEPENDS
    "${zelvo_crypto_package}, glib-networking, ca-certificates, shared-mime-info, pkexec, apt, fonts-droid-fallback | fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
set(CPACK_DEBIAN_ZELVO_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core, hicolor-icon-theme")
string(CONCAT CPACK_DEBIAN_ZELVO_DESCRIPTION
    "Online shopping-coupon desktop client\n"
    "The client keeps the coupon service's web page in a narrow window at the\n"
    "right edge of the screen and lives in the notification area. It updates itself\n"
    "through a peer-to-peer engine over UDP (libNexlo.so) and the updater prompt\n"
    "Ravelo.\n"
    "\n"
    "This build is configured for the demo services on the loopback address; a site\n"
    "names its own server and web addresses in /etc/opt/zelvo/site.ini, which\n"
    "upgrades keep.")
set(CPACK_DEBIAN_ZELVO_PACKAGE_CONTROL_EXTRA
    ${ZELVO_PACKAGING_OUT}/zelvo/preinst ${ZELVO_PACKAGING_OUT}/zelvo/postinst
    ${ZELVO_PACKAGING_OUT}/zelvo/postrm ${ZELVO_PACKAGING_OUT}/zelvo/conffiles)

set(CPACK_DEBIAN_NEXLO-SERVER_PACKAGE_NAME nexlo-server)
set(CPACK_DEBIAN_NEXLO-SERVER_PACKAGE_SECTION net)
# useradd for the service user; deb-systemd-helper and deb-systemd-invoke for the service; the
# release tools an operator publishes with.
set(CPACK_DEBIAN_NEXLO-SERVER_PACKAGE_DEPENDS "passwd, init-system-helpers (>= 1.54~)")
if(zelvo_tools_present)
    string(APPEND CPACK_DEBIAN_NEXLO-SERVER_PACKAGE_DEPENDS
           ", nexlo-tools (= ${ZELVO_PACKAGE_VERSION})")
endif()
string(CONCAT CPACK_DEBIAN_NEXLO-SERVER_DESCRIPTION
    "Reference update server of the Zelvo peer-to-peer update engine\n"
    "nexlo-server answers the update engines' probes, logins and status reports over\n"
    "UDP and offers the releases of its catalogue folder. The package runs it as a\n"
    "systemd service under its own system user; the release tools come with\n"
    "nexlo-tools.\n"
    "\n"
    "See /usr/share/doc/nexlo-tools/PUBLISHING.md for publishing a signed release.")
set(CPACK_DEBIAN_NEXLO-SERVER_PACKAGE_CONTROL_EXTRA
    ${ZELVO_PACKAGING_OUT}/nexlo-server/preinst ${ZELVO_PACKAGING_OUT}/nexlo-server/postinst
    ${ZELVO_PACKAGING_OUT}/nexlo-server/prerm ${ZELVO_PACKAGING_OUT}/nexlo-server/postrm)

set(CPACK_DEBIAN_NEXLO-TOOLS_PACKAGE_NAME nexlo-tools)
set(CPACK_DEBIAN_NEXLO-TOOLS_PACKAGE_SECTION devel)
# zelvo-sign binds the cryptography library at run time.
set(CPACK_DEBIAN_NEXLO-TOOLS_PACKAGE_DEPENDS "${zelvo_crypto_package}")
# Earlier nexlo-server packages held the tools themselves.
set(CPACK_DEBIAN_NEXLO-TOOLS_PACKAGE_REPLACES "nexlo-server (<< ${ZELVO_PACKAGE_VERSION})")
set(CPACK_DEBIAN_NEXLO-TOOLS_PACKAGE_BREAKS "nexlo-server (<< ${ZELVO_PACKAGE_VERSION})")
string(CONCAT CPACK_DEBIAN_NEXLO-TOOLS_DESCRIPTION
    "Release tools of the Zelvo peer-to-peer update engine\n"
    "zelvo-sign makes the publisher's key pair and signs and verifies release\n"
    "installers and configuration files; nexlo runs the update engine\n"
    "(libNexlo.so) from the command line, to seed a new release as its first peer\n"
    "or to fetch one. A publisher needs only this package, not the server.\n"
    "\n"
    "See /usr/share/doc/nexlo-tools/PUBLISHING.md for publishing a signed release.")

configure_file(${ZELVO_PACKAGING_DIR}/CPackProject.cmake.in
               ${ZELVO_PACKAGING_OUT}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${ZELVO_PACKAGING_OUT}/CPackProject.cmake)

include(CPack)

# Both packages from the current build, like CMake's own "package" target (CPack builds the
# rest of the project first through its "preinstall" step).
set(package_needs "")
foreach(t Zelvo Nexlo Ravelo zelvo_skin zelvo_icons zelvo_release_key zelvo_package_docs nexlo-server
          nexlo zelvo-sign zelvo-install-update)
    if(TARGET ${t})
        list(APPEND package_needs ${t})
    endif()
endforeach()
# The release that the update server offers is the client package itself, signed. Without a
# named publisher key the build's demo key pair signs it, which matches the demo public key the
# package then installs; a build for a real public key signs only when given its private half
# (otherwise the publisher signs on their own machine, see PUBLISHING.md).
set(ZELVO_RELEASE_SIGNING_KEY "" CACHE FILEPATH
    "Private key (PEM) that signs the client package as a release; empty: the demo key")
set(zelvo_signing_key ${ZELVO_RELEASE_SIGNING_KEY})
if(NOT zelvo_signing_key AND NOT ZELVO_RELEASE_PUBLIC_KEY AND ZELVO_DEMO_PRIVATE_KEY)
    set(zelvo_signing_key ${ZELVO_DEMO_PRIVATE_KEY})
endif()
set(zelvo_sign_release "")
if(zelvo_programs_present AND zelvo_release_key AND zelvo_signing_key AND TARGET zelvo-sign)
    set(zelvo_sign_release
        COMMAND ${CMAKE_COMMAND} -DSIGNER=$<TARGET_FILE:zelvo-sign> -DKEY=${zelvo_signing_key}
                -DPUBLIC=${zelvo_release_key} -DOUT_DIR=${CPACK_PACKAGE_DIRECTORY}
                -DVERSION=${ZELVO_PACKAGE_VERSION} -P ${ZELVO_PACKAGING_DIR}/SignRelease.cmake)
endif()
# libarchive reads names outside ASCII only under a UTF-8 locale (a build under "/tmp/新 x").
add_custom_target(package_debs
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${CMAKE_CPACK_COMMAND} -G DEB --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
    ${zelvo_sign_release}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Building the Debian packages into ${PROJECT_BINARY_DIR}/packages"
    VERBATIM)
if(package_needs)
    add_dependencies(package_debs ${package_needs})
endif()
