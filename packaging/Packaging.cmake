# The Debian package (scripts/package): what every release installs, with the
# dependencies found by dpkg-shlibdeps from the libraries actually linked.
include(GNUInstallDirs)

set(WF_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/wrenfold)
string(TIMESTAMP WF_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
# Debian wants the changelog compressed without a name or time stamp inside.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(wf_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
# Manual pages, compressed as Debian wants them.
foreach(page wrenfold.1 wrenfold-cli.1 wrenfold-browser-host.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${page}.gz
    COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/${page} > ${CMAKE_BINARY_DIR}/packaging/${page}.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${page} VERBATIM)
  list(APPEND WF_MAN_PAGES ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
endforeach()
add_custom_target(wf_man_pages ALL DEPENDS ${WF_MAN_PAGES})
install(FILES ${WF_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${WF_DOC_DIR})

# The browser extension's native messaging host, and the manifests that tell
# Chromium and Firefox where it is and which extension may start it.
set(WF_BROWSER_HOST_PATH /usr/bin/wrenfold-browser-host)
install(TARGETS wrenfold-browser-host RUNTIME DESTINATION bin)
set(WF_CHROMIUM_ID_FILE ${PROJECT_SOURCE_DIR}/browser/extension-id.txt)
if(EXISTS ${WF_CHROMIUM_ID_FILE})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WF_CHROMIUM_ID_FILE})
  file(STRINGS ${WF_CHROMIUM_ID_FILE} CHROMIUM_ID LIMIT_COUNT 1)
else()
  message(WARNING "browser/extension-id.txt is missing: the Chromium host manifest allows no extension")
  set(CHROMIUM_ID TBD)
endif()
set(HOST_PATH ${WF_BROWSER_HOST_PATH})
foreach(browser chromium firefox)
  configure_file(${PROJECT_SOURCE_DIR}/browser/host/${browser}.json.in
    ${CMAKE_BINARY_DIR}/packaging/${browser}/app.wrenfold.browser.json @ONLY)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/chromium/app.wrenfold.browser.json
  DESTINATION /etc/chromium/native-messaging-hosts)
install(FILES ${CMAKE_BINARY_DIR}/packaging/firefox/app.wrenfold.browser.json
  DESTINATION lib/mozilla/native-messaging-hosts)
# The built extension, unpacked, for users to load or for policy to install:
# the package is built after the front end (scripts/package builds both).
set(WF_BROWSER_BUILD ${PROJECT_SOURCE_DIR}/build/browser)
foreach(browser chromium firefox)
  install(DIRECTORY ${WF_BROWSER_BUILD}/${browser} DESTINATION share/wrenfold/browser
    OPTIONAL)
endforeach()
# A file under /etc is the administrator's to change: dpkg keeps their edits.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles
  "/etc/chromium/native-messaging-hosts/app.wrenfold.browser.json\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wrenfold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Wrenfold developers")
set(CPACK_PACKAGE_CONTACT "The Wrenfold developers <wrenfold@tidewell.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Quick unlock asks polkit; the clipboard is cleared on Wayland through wl-copy.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "polkitd, wl-clipboard")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local encrypted password manager and file vault")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Wrenfold keeps passwords, one-time codes, notes and files in one vault on
the local disk, sealed under keys that only the master password releases.
It includes a desktop program, a command-line client for the running
program and an SSH agent.")
include(CPack)
