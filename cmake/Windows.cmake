# The Windows build, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake; scripts/test-windows
# builds it and runs its tests under wine). It holds the layers below the views from the same
# sources as the Linux build: core, platform (with the Windows implementations) and state, their
# unit tests, the Windows implementations' own tests and the executable's resources. GLib, GTK,
# the web engine, libsoup, libsecret, libsodium and Brotli have no mingw builds here, so what
# needs them stays Linux-only: the files listed below, and every layer from shell up.
# docs/windows.md describes the view layer on the Windows web view.

# Windows 10 is the oldest system the program targets; every call used exists there. The
# executables carry the C and C++ runtimes inside, so they need no DLL beside them.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 UNICODE _UNICODE
  WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)

string(REGEX REPLACE "^https?://([^/:]+).*$" "\\1" MIREL_SERVICE_HOST "${MIREL_SERVICE_ORIGIN}")
# No pinned certificate: the Windows web view trusts the system's store alone.
set(MIREL_SERVICE_CERT_PEM "")
set(MIREL_INSTALL_PROGRAM_DIR "")
set(CMAKE_INSTALL_DATADIR "")
set(MIREL_UNINSTALLER_NAME uninstall.exe)
set(MIREL_BUILD_TREE_ICON "")

# nlohmann/json is header-only: the Linux system's headers serve, through a folder that holds
# nothing else (the rest of /usr/include is not for Windows).
find_path(MIREL_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_mirel_third_party ${CMAKE_BINARY_DIR}/third-party/include)
if(NOT EXISTS ${_mirel_third_party}/nlohmann)
  file(MAKE_DIRECTORY ${_mirel_third_party})
  file(CREATE_LINK ${MIREL_NLOHMANN_INCLUDE}/nlohmann ${_mirel_third_party}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${_mirel_third_party})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

include(cmake/Layers.cmake)

set(_src ${PROJECT_SOURCE_DIR}/src)
configure_file(${_src}/core/BuildConfig.h.in ${CMAKE_BINARY_DIR}/src/generated/core/BuildConfig.h @ONLY)

add_library(mirel_strict_json STATIC ${_src}/core/StrictJson.cpp)
target_link_libraries(mirel_strict_json PUBLIC nlohmann_json::nlohmann_json)
mirel_include_root(mirel_strict_json core)

# Linux-only in core: the asset bundle (Brotli), URL parsing and the access rules built on it
# (GLib's RFC 3986 parser), the icon lookup of the XDG icon theme, the pinned certificate and the
# environment of programs started for the user (GIO). The Windows web view serves the bundle and
# checks the origins (docs/windows.md).
mirel_layer(mirel_core core
  EXCLUDE StrictJson.cpp AssetBundle.cpp Url.cpp AccessRules.cpp AppIcon.cpp ServiceCertificate.cpp
    LaunchEnvironment.cpp
  LINK mirel_strict_json nlohmann_json::nlohmann_json bcrypt shell32 ole32)
target_include_directories(mirel_core PUBLIC ${CMAKE_BINARY_DIR}/src/generated)

# Linux-only in platform: the keyring, the desktop's notifications, its opener and its
# autostart entry (libsecret, libsodium, GIO).
mirel_layer(mirel_platform platform
  EXCLUDE SecretServiceProtector.cpp FreedesktopNotifier.cpp Opener.cpp XdgAutostart.cpp
  LINK mirel_core crypt32 advapi32 dwmapi user32)
mirel_layer(mirel_state state LINK mirel_platform mirel_core)

# The executable's resources, compiled by windres; the tests link them to read them back.
enable_language(RC)
set(MIREL_WINDOWS_ICON ${PROJECT_SOURCE_DIR}/icons/icon.ico)
set(MIREL_WINDOWS_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/windows/mirel.exe.manifest)
configure_file(cmake/windows/mirel.rc.in ${CMAKE_BINARY_DIR}/src/generated/mirel.rc @ONLY)
add_library(mirel_resources OBJECT ${CMAKE_BINARY_DIR}/src/generated/mirel.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/src/generated/mirel.rc PROPERTIES
  OBJECT_DEPENDS "${MIREL_WINDOWS_ICON};${MIREL_WINDOWS_MANIFEST}")

if(MIREL_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources, built for Windows with the tests.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  add_subdirectory(tests/windows)
endif()
