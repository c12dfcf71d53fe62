# Every outside library comes from Debian's packages (scripts/deps.sh); for the Windows build the
# platform's own libraries serve, and libsodium is cross-built from Debian's source
# (scripts/mingw-deps.sh, its prefix in CMAKE_PREFIX_PATH).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(WIN32)
  find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
  find_library(SODIUM_LIBRARY NAMES libsodium.a sodium REQUIRED)
  add_library(tq_sodium INTERFACE)
  target_include_directories(tq_sodium INTERFACE ${SODIUM_INCLUDE_DIR})
  target_link_libraries(tq_sodium INTERFACE ${SODIUM_LIBRARY})
  target_compile_definitions(tq_sodium INTERFACE SODIUM_STATIC)
  add_library(tq_odbc INTERFACE)
  target_link_libraries(tq_odbc INTERFACE odbc32)
else()
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-ewmh)
  find_library(CUPS_LIBRARY cups REQUIRED)
  find_path(CUPS_INCLUDE_DIR cups/cups.h REQUIRED)
  add_library(tq_cups INTERFACE)
  target_link_libraries(tq_cups INTERFACE ${CUPS_LIBRARY})
  target_include_directories(tq_cups INTERFACE ${CUPS_INCLUDE_DIR})
  add_library(tq_sodium INTERFACE)
  target_link_libraries(tq_sodium INTERFACE PkgConfig::SODIUM)
  add_library(tq_odbc INTERFACE)
  target_link_libraries(tq_odbc INTERFACE PkgConfig::ODBC)

  # libcurl. tq_curl is what the core's location parser, its tests, the benchmark's bare client
  # and the fuzz target link; tq_curl_download what the download plugin links.
  # With TQ_CURL_PREFIX (scripts/lean-curl.sh prints it) both are the lean static build with only
  # what the downloads use, over GnuTLS, which the database driver loads anyway: the tests, the
  # benchmarks and the package then run the very libcurl the program ships. Without it (a
  # developer's build) the plugin links Debian's GnuTLS build of libcurl, and the rest the
  # OpenSSL build whose headers are installed (same version, same interface).
  set(TQ_CURL_PREFIX "" CACHE PATH "Prefix of the lean static libcurl (scripts/lean-curl.sh); empty: Debian's libcurl")
  add_library(tq_curl INTERFACE)
  add_library(tq_curl_download INTERFACE)
  if(TQ_CURL_PREFIX)
    find_library(TQ_LEAN_CURL_LIBRARY NAMES libcurl.a PATHS ${TQ_CURL_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
    # The shared libraries the static build needs, as its own pkg-config file says.
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l ${TQ_CURL_PREFIX}/lib/pkgconfig/libcurl.pc
                    OUTPUT_VARIABLE lean_curl_libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(lean_curl_libs UNIX_COMMAND "${lean_curl_libs}")
    list(REMOVE_ITEM lean_curl_libs -lcurl)
    target_include_directories(tq_curl SYSTEM INTERFACE ${TQ_CURL_PREFIX}/include)
    target_compile_definitions(tq_curl INTERFACE CURL_STATICLIB)
    target_link_libraries(tq_curl INTERFACE ${TQ_LEAN_CURL_LIBRARY} ${lean_curl_libs})
    target_link_libraries(tq_curl_download INTERFACE tq_curl)
    # Its symbols stay inside whatever links it: the plugin shows only its entry point, and no
    # other libcurl in the same process is taken for it, nor it for another.
    target_link_options(tq_curl_download INTERFACE LINKER:--exclude-libs,libcurl.a)
  else()
    pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
    target_link_libraries(tq_curl INTERFACE PkgConfig::CURL)
    find_library(TQ_CURL_GNUTLS NAMES curl-gnutls libcurl-gnutls.so.4 REQUIRED)
    target_include_directories(tq_curl_download INTERFACE ${CURL_INCLUDE_DIRS})
    target_link_libraries(tq_curl_download INTERFACE ${TQ_CURL_GNUTLS})
  endif()
endif()

if(TQ_BUILD_GUI)
  if(NOT WIN32)
    # The keyboard's lock state for the windows (XKB).
    pkg_check_modules(XCB_XKB REQUIRED IMPORTED_TARGET xcb-xkb)
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
  set(CMAKE_AUTOMOC ON)
  set(CMAKE_AUTORCC ON)
endif()
