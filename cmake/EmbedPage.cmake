# Builds the page (web/, with npm) and compiles its files into the library quenmar_page_files.
# With QUENMAR_EMBED_WEB off a placeholder page is embedded, so no build needs npm.
#
# Included by the top CMakeLists.txt (defines quenmar_embed_page()); also run as a script
# (cmake -P) for the page build step itself.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DWEB_DIR=... -DDIST_DIR=... -DNPM=...
  if(NOT EXISTS ${WEB_DIR}/node_modules/.package-lock.json)
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
    endif()
  endif()
  execute_process(COMMAND ${NPM} run build -- --outDir ${DIST_DIR} --emptyOutDir
    WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the page build failed")
  endif()
  return()
endif()

function(quenmar_embed_page)
  add_executable(quenmar_embed_page_tool ${CMAKE_SOURCE_DIR}/shell/tools/embed_page.cpp)
  target_link_libraries(quenmar_embed_page_tool PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

  set(out_dir ${CMAKE_BINARY_DIR}/page)
  set(generated ${out_dir}/page_files.cpp)
  if(QUENMAR_EMBED_WEB)
    find_program(QUENMAR_NPM npm REQUIRED)
    set(web ${CMAKE_SOURCE_DIR}/web)
    file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web}/src/* ${web}/public/*)
    set(page_dir ${out_dir}/dist)
    add_custom_command(OUTPUT ${out_dir}/dist.stamp
      COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${web} -DDIST_DIR=${page_dir} -DNPM=${QUENMAR_NPM}
              -P ${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${out_dir}/dist.stamp
      DEPENDS ${web_sources} ${web}/index.html ${web}/package.json ${web}/package-lock.json
              ${web}/vite.config.ts ${web}/tsconfig.json ${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake
      COMMENT "Building the page with npm"
      VERBATIM)
    set(page_inputs ${out_dir}/dist.stamp)
  else()
    set(page_dir ${CMAKE_SOURCE_DIR}/shell/page/placeholder)
    set(page_inputs ${page_dir}/index.html)
  endif()

  # A cross build runs the tool through CMAKE_CROSSCOMPILING_EMULATOR (wine for Windows), which
  # CMake puts before a built program's name by itself: the table it writes does not depend on
  # the system, and Wine is already needed to list and run the tests.
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "a cross build embeds the page through CMAKE_CROSSCOMPILING_EMULATOR (wine), which is not set")
  endif()
  add_custom_command(OUTPUT ${generated}
    COMMAND quenmar_embed_page_tool ${page_dir} ${generated}
    DEPENDS quenmar_embed_page_tool ${page_inputs}
    COMMENT "Embedding the page files"
    VERBATIM)
  add_library(quenmar_page_files STATIC ${generated})
  target_link_libraries(quenmar_page_files PUBLIC shell)
endfunction()
