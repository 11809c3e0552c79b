# Installing, desktop integration and the Debian package.
#
# Two install forms share these rules:
#   per-user  cmake --install <build> --prefix ~/.local     (scripts/install)
#   system    the Debian package, /usr, built by CPack        (scripts/package)
#
# The executable lives in its own program folder, <prefix>/lib/mirel, with <prefix>/bin/mirel
# linking to it, so that the uninstaller sits beside the real executable and no "uninstall"
# command lands on the path. Every install also writes an install manifest into the program
# folder; the uninstaller removes exactly what it lists. The package leaves the manifest out:
# what dpkg installed only the package manager removes.
#
# Included from the top-level CMakeLists.txt before the subdirectories, so that they see the
# names below; the rules themselves are added once every target exists.

include(GNUInstallDirs)

set(MIREL_PACKAGE_NAME ${PROJECT_NAME})
# A private folder of the program, the same on every architecture.
set(MIREL_INSTALL_PROGRAM_DIR lib/${PROJECT_NAME})
set(MIREL_INSTALL_MANIFEST_NAME install-manifest)
set(MIREL_UNINSTALLER_NAME uninstall)
set(MIREL_RELEASE_DATE 2026-12-14)
set(MIREL_MAINTAINER "Mirel Mail <desktop@mirelmail.com>")
# No licence has been granted for the program itself.
set(MIREL_PROJECT_LICENSE LicenseRef-proprietary)
set(MIREL_ICON_SIZES 16 24 32 48 64 128 256 512)
set(MIREL_ICON_ROOT ${CMAKE_BINARY_DIR}/icons/hicolor)
# The icon a program run from the build tree shows; the installed one uses the theme's.
set(MIREL_BUILD_TREE_ICON ${MIREL_ICON_ROOT}/256x256/apps/${MIREL_APP_ID}.png)

# -- icons: every size is drawn from the vector mark, so small icons stay sharp -------------------

find_program(MIREL_RSVG_CONVERT rsvg-convert REQUIRED)
set(_mirel_icon_files)
foreach(size IN LISTS MIREL_ICON_SIZES)
  set(_dir ${MIREL_ICON_ROOT}/${size}x${size}/apps)
  add_custom_command(OUTPUT ${_dir}/${MIREL_APP_ID}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${MIREL_RSVG_CONVERT} -w ${size} -h ${size} -o ${_dir}/${MIREL_APP_ID}.png
      ${CMAKE_SOURCE_DIR}/icons/mark.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/icons/mark.svg
    COMMENT "Rendering the ${size} pixel icon" VERBATIM)
  list(APPEND _mirel_icon_files ${_dir}/${MIREL_APP_ID}.png)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/icons/mark.svg ${MIREL_ICON_ROOT}/scalable/apps/${MIREL_APP_ID}.svg COPYONLY)
add_custom_target(mirel_icons ALL DEPENDS ${_mirel_icon_files})

# -- desktop entry, metainfo, documentation ----------------------------------------------------

set(_mirel_data ${CMAKE_BINARY_DIR}/data)
configure_file(${CMAKE_SOURCE_DIR}/data/${MIREL_APP_ID}.metainfo.xml.in
  ${_mirel_data}/${MIREL_APP_ID}.metainfo.xml @ONLY)
# The entry names the executable by its absolute path, which only the install knows (the prefix
# may be chosen then); the install step fills in MIREL_DESKTOP_EXEC.
set(MIREL_DESKTOP_EXEC "@MIREL_DESKTOP_EXEC@")
configure_file(${CMAKE_SOURCE_DIR}/data/${MIREL_APP_ID}.desktop.in ${_mirel_data}/${MIREL_APP_ID}.desktop.in @ONLY)
unset(MIREL_DESKTOP_EXEC)

# The release date as the Debian changelog writes it (RFC 5322), from MIREL_RELEASE_DATE.
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ ${MIREL_RELEASE_DATE})
math(EXPR _y "${CMAKE_MATCH_1}")
math(EXPR _m "${CMAKE_MATCH_2}")
math(EXPR _d "${CMAKE_MATCH_3}")
# Sakamoto's day of the week, 0 for Sunday.
math(EXPR _month_index "${_m} - 1")
set(_month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
list(GET _month_offsets ${_month_index} _month_offset)
set(_zy ${_y})
if(_m LESS 3)
  math(EXPR _zy "${_y} - 1")
endif()
math(EXPR _weekday "(${_zy} + ${_zy} / 4 - ${_zy} / 100 + ${_zy} / 400 + ${_month_offset} + ${_d}) % 7")
set(_weekdays Sun Mon Tue Wed Thu Fri Sat)
list(GET _weekdays ${_weekday} _weekday_name)
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET _months ${_month_index} _month_name)
set(MIREL_RELEASE_DATE_RFC5322 "${_weekday_name}, ${_d} ${_month_name} ${_y} 00:00:00 +0000")
configure_file(${CMAKE_SOURCE_DIR}/data/changelog.in ${_mirel_data}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/copyright.in ${_mirel_data}/copyright @ONLY)
find_program(MIREL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_mirel_data}/changelog.gz
  COMMAND ${MIREL_GZIP} -9 -n -c ${_mirel_data}/changelog > ${_mirel_data}/changelog.gz
  DEPENDS ${_mirel_data}/changelog VERBATIM)
configure_file(${CMAKE_SOURCE_DIR}/data/mirel.1.in ${_mirel_data}/mirel.1 @ONLY)
add_custom_command(OUTPUT ${_mirel_data}/mirel.1.gz
  COMMAND ${MIREL_GZIP} -9 -n -c ${_mirel_data}/mirel.1 > ${_mirel_data}/mirel.1.gz
  DEPENDS ${_mirel_data}/mirel.1 VERBATIM)
add_custom_target(mirel_install_data ALL DEPENDS ${_mirel_data}/changelog.gz ${_mirel_data}/mirel.1.gz)

# bin/mirel: a relative link into the program folder, so the installed tree can move.
file(RELATIVE_PATH _mirel_link_target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${MIREL_INSTALL_PROGRAM_DIR}/mirel)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
file(CREATE_LINK ${_mirel_link_target} ${CMAKE_BINARY_DIR}/install-links/mirel SYMBOLIC)

# -- install rules ---------------------------------------------------------------------------

function(mirel_add_install_rules)
  add_dependencies(mirel mirel_icons)

  # Folders the rules below install into; the manifest names those that the install creates.
  set(folders
    ${MIREL_INSTALL_PROGRAM_DIR} ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/metainfo ${CMAKE_INSTALL_DOCDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size IN LISTS MIREL_ICON_SIZES)
    list(APPEND folders ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()

  set(manifest ${MIREL_INSTALL_PROGRAM_DIR}/${MIREL_INSTALL_MANIFEST_NAME})
  install(CODE "
    set(MIREL_MANIFEST_FILE \"${manifest}\")
    set(MIREL_INSTALL_FOLDERS \"${folders}\")
    set(MIREL_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(MIREL_DESKTOP_TEMPLATE \"${_mirel_data}/${MIREL_APP_ID}.desktop.in\")
    set(MIREL_DESKTOP_ENTRY \"${CMAKE_BINARY_DIR}/install-time/${MIREL_APP_ID}.desktop\")
  ")
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallBegin.cmake)

  install(TARGETS mirel mirel_uninstall RUNTIME DESTINATION ${MIREL_INSTALL_PROGRAM_DIR})
  install(FILES ${CMAKE_BINARY_DIR}/install-links/mirel DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/install-time/${MIREL_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_mirel_data}/${MIREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${_mirel_data}/mirel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  foreach(size IN LISTS MIREL_ICON_SIZES)
    install(FILES ${MIREL_ICON_ROOT}/${size}x${size}/apps/${MIREL_APP_ID}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${MIREL_ICON_ROOT}/scalable/apps/${MIREL_APP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # The fonts of the local pages are built into the executable; their licences travel with it.
  install(FILES
    ${_mirel_data}/copyright ${_mirel_data}/changelog.gz
    ${CMAKE_SOURCE_DIR}/frontend/assets/fonts/OFL-Inter.txt
    ${CMAKE_SOURCE_DIR}/frontend/assets/fonts/OFL-Newsreader.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallManifest.cmake)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL mirel_add_install_rules)

# -- the Debian package ------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MIREL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the encrypted webmail service ${MIREL_PRODUCT_NAME}")
set(CPACK_PACKAGE_DESCRIPTION "${MIREL_PRODUCT_NAME} is an end-to-end encrypted webmail service. This
program shows its mailbox in a window of its own, signs in and registers in
a local page where the password never leaves the computer, keeps the
sessions of several accounts protected by the user's keyring, and shows
desktop notifications for new mail.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A keyring that offers the Secret Service keeps the saved sessions; a notification daemon
# shows new mail; a dictionary lets the mail view check spelling. The program runs without any.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | keepassxc, notification-daemon, hunspell-en-us | hunspell-dictionary")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_MIREL_MANIFEST ${MIREL_INSTALL_PROGRAM_DIR}/${MIREL_INSTALL_MANIFEST_NAME})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageWithoutManifest.cmake)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
