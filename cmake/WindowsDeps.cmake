# The libraries of the Windows build: the cross-built prefixes of scripts/windows-deps (named by
# QUENMAR_WINDOWS_PREFIXES, read from QUENMAR_WINDOWS_DEPS_FILE), under the same target names as
# the Linux build's packages, so the rest of the build does not tell the platforms apart.

if(QUENMAR_WINDOWS_DEPS_FILE)
  include(${QUENMAR_WINDOWS_DEPS_FILE})
endif()
if(NOT QUENMAR_WINDOWS_PREFIXES)
  message(FATAL_ERROR "The Windows build needs QUENMAR_WINDOWS_DEPS_FILE (printed by scripts/windows-deps)")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${QUENMAR_WINDOWS_PREFIXES})
list(APPEND CMAKE_PREFIX_PATH ${QUENMAR_WINDOWS_PREFIXES})

function(quenmar_windows_prefix name out)
  foreach(p ${QUENMAR_WINDOWS_PREFIXES})
    get_filename_component(base ${p} NAME)
    if(base MATCHES "^${name}-")
      set(${out} ${p} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no cross-built ${name} among ${QUENMAR_WINDOWS_PREFIXES}")
endfunction()

quenmar_windows_prefix(openssl openssl_prefix)
quenmar_windows_prefix(libsodium sodium_prefix)
quenmar_windows_prefix(brotli brotli_prefix)
quenmar_windows_prefix(fmtlib fmt_prefix)
quenmar_windows_prefix(headers headers_prefix)
quenmar_windows_prefix(googletest googletest_prefix)
quenmar_windows_prefix(cpp-httplib httplib_prefix)

set(OPENSSL_ROOT_DIR ${openssl_prefix})
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
find_package(CURL REQUIRED CONFIG)
if(NOT TARGET CURL::libcurl)
  message(FATAL_ERROR "the cross-built curl has no CURL::libcurl target")
endif()

add_library(quenmar_windows_headers INTERFACE)
target_include_directories(quenmar_windows_headers SYSTEM INTERFACE ${headers_prefix}/include)
add_library(nlohmann_json::nlohmann_json ALIAS quenmar_windows_headers)
add_library(fmt::fmt STATIC IMPORTED)
set_target_properties(fmt::fmt PROPERTIES IMPORTED_LOCATION ${fmt_prefix}/lib/libfmt.a
  INTERFACE_INCLUDE_DIRECTORIES ${fmt_prefix}/include)
# The whole cpp-httplib header (Debian's Linux one is split from a compiled part), for the test
# servers: quenmar_windows_httplib() puts its folder before the other headers' one.
set(QUENMAR_WINDOWS_HTTPLIB_INCLUDE ${httplib_prefix}/include)
function(quenmar_windows_httplib target)
  target_include_directories(${target} SYSTEM BEFORE PRIVATE ${QUENMAR_WINDOWS_HTTPLIB_INCLUDE})
  target_link_libraries(${target} PRIVATE ws2_32)
endfunction()

add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES IMPORTED_LOCATION ${sodium_prefix}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${sodium_prefix}/include INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1)
add_library(quenmar_windows_brotli INTERFACE)
foreach(part dec enc common)
  add_library(quenmar_brotli_${part} STATIC IMPORTED)
  set(lib ${brotli_prefix}/lib/libbrotli${part}-static.a)
  if(NOT EXISTS ${lib})
    set(lib ${brotli_prefix}/lib/libbrotli${part}.a)
  endif()
  set_target_properties(quenmar_brotli_${part} PROPERTIES IMPORTED_LOCATION ${lib})
  target_link_libraries(quenmar_windows_brotli INTERFACE quenmar_brotli_${part})
endforeach()
target_include_directories(quenmar_windows_brotli INTERFACE ${brotli_prefix}/include)
add_library(PkgConfig::BROTLI ALIAS quenmar_windows_brotli)

# Sockets, the process table, the registry and the shell calls of the platform layer.
add_library(quenmar_windows_system INTERFACE)
target_link_libraries(quenmar_windows_system INTERFACE ws2_32 iphlpapi advapi32 shell32 ole32 uuid bcrypt
  crypt32 wintrust userenv)
target_compile_definitions(quenmar_windows_system INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
  NOMINMAX WIN32_LEAN_AND_MEAN)

if(QUENMAR_BUILD_TESTS)
  set(GTest_DIR ${googletest_prefix}/lib/cmake/GTest)
  find_package(GTest REQUIRED CONFIG)
endif()

# The WebView2 SDK, for the window host: quenmar_webview2 and QUENMAR_HAVE_WEBVIEW2.
include(${CMAKE_CURRENT_LIST_DIR}/WebView2.cmake)
